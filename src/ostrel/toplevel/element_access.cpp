#include "ostrel/toplevel/element_access.hpp"

namespace ostrel {

OstrelNode& element_field(const OstrelNode* owner, Name field) {
  if (!owner) throw no_attribute("NoneType", field.str());
  const Value& v = owner->get(field);
  if (!v.is_node())
    throw no_attribute(kind_name(v), field.str());
  return *v.as_node();
}

}  // namespace ostrel

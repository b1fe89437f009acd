#include "ostrel/toplevel/element_access.hpp"

namespace ostrel {

const OstrelNode& element_field(const OstrelNode* owner, Name field) {
  if (!owner) throw AttributeError("'NoneType' object has no attribute '" + field.str() + "'");
  const Value& v = owner->get(field);
  if (!v.is_node())
    throw AttributeError("'" + std::string(kind_name(v)) + "' object has no attribute '" + field.str() + "'");
  return *v.as_node();
}

}  // namespace ostrel

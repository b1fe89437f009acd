#include "ostrel/runinfo/user_field.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

UserField::UserField(const Mapping& kwargs) : OstrelNode("userField") {
  const Value* a = kwargs.find("attrs");
  const Value* name = a && a->is_map() ? a->as_map().find("name") : nullptr;
  attrs().set("name", name ? *name : Value(""));
  const Value* value = kwargs.find("value");
  set("value", value ? *value : Value(""));
}

void UserField::set_args(const Mapping& kwargs) {
  if (const Value* name = kwargs.find("name")) attrs().set("name", *name);
  store_present(kwargs, {"value"});
}

void UserField::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  for (const auto& [k, v] : get_unicode_attrs()) node.set_attr(k, v.as_text());
  node.set_text(plain_text(get("value")));
}

}  // namespace ostrel

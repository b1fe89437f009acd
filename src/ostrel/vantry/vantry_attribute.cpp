#include "ostrel/vantry/vantry_attribute.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

VantryAttribute::VantryAttribute(const Mapping& kwargs) : OstrelNode("attribute") {
  const Value* a = kwargs.find("attrs");
  const Value* name = a && a->is_map() ? a->as_map().find("name") : nullptr;
  attrs().set("name", name ? *name : Value(""));
  const Value* value = kwargs.find("value");
  set("value", value ? *value : Value(""));
}

void VantryAttribute::set_args(const Mapping& kwargs) {
  if (const Value* name = kwargs.find("name")) attrs().set("name", *name);
  store_present(kwargs, {"value"});
}

void VantryAttribute::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  for (const auto& [k, v] : get_unicode_attrs()) node.set_attr(k, v.as_text());
  node.set_text(plain_text(get("value")));
}

}  // namespace ostrel

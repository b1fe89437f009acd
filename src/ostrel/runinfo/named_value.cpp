/*
 * Sets up, updates and writes a record made of a name attribute and a value field, for record
 * classes that forward their own methods here with themselves as the node.
 */
#include "ostrel/runinfo/named_value.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel::named_value {

void init(OstrelNode& node, const Mapping& kwargs) {
  Mapping attrs{{"name", ""}};
  // Other entries of the given attrs are dropped, and attrs that is not a map leaves the name "".
  if (const Value* given = kwargs.find("attrs"); given && given->is_map())
    if (const Value* name = given->as_map().find("name")) attrs.set("name", *name);
  node.set_attrs(std::move(attrs));
  const Value* value = kwargs.find("value");
  node.set(field::value, value ? *value : Value(""));
}

void set_args(OstrelNode& node, const Mapping& kwargs) {
  static const ArgRules rules{{"name", kOptional, kText}, {"value", kOptional, kText}};
  // Validation comes before both stores, so a bad value cannot leave a new name behind.
  ArgChecker::validate(rules, kwargs);
  if (const Value* name = kwargs.find("name")) node.attrs().set("name", *name);
  if (const Value* value = kwargs.find("value")) node.set(field::value, *value);
}

void generate_dom(const OstrelNode& node, XmlNode parent) {
  XmlNode elt = parent.add_child(node.get_tag());
  for (const auto& [k, v] : node.get_unicode_attrs()) elt.set_attr(k, v.as_text());
  elt.set_text(plain_text(node.get(field::value)));
}

}  // namespace ostrel::named_value

/*
 * Keeps the mode as an attribute and the value as a field, and writes them as one element with the
 * value as its text. A caller can pass a request's result through members_of to get the mapping
 * that set_args takes.
 */
#include "ostrel/testscript/result.hpp"

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const ArgRules kRules{
    {"mode", kOptional, kText},
    {"value", kMandatory, kText},
};
}  // namespace

Result::Result() : OstrelNode("result") {
  attrs().set("mode", "auto");
  set(field::value, "");
}

void Result::set_args(const Mapping& kwargs) {
  ArgChecker::validate(kRules, kwargs);
  // An absent mode leaves the stored one, so "override" survives an update that carries only a
  // value.
  if (const Value* mode = kwargs.find("mode")) attrs().set("mode", *mode);
  // A nil value is a result never set.
  if (const Value* value = kwargs.find("value")) set(field::value, value->is_nil() ? Value("") : *value);
}

const Mapping& Result::members_of(const Value& result) {
  if (!result.is_map()) throw TypeMismatchError(kDict.text(), ArgChecker::kind_text(result), "result");
  return result.as_map();
}

const Value& Result::mode() const {
  // The function returns a reference, so the nil it may give has to outlive the call.
  static const Value nil;
  const Value* v = get_attrs() ? get_attrs()->find("mode") : nullptr;
  return v ? *v : nil;
}

const Value& result_value_of(const OstrelNode& element) {
  const auto* result = element.node<Result>(field::result);
  if (!result) throw no_attribute(element._get_type_as_str(), "result");
  return result->value();
}

void Result::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  for (const auto& [k, v] : get_unicode_attrs()) node.set_attr(k, v.as_text());
  node.set_text(plain_text(value()));
}

}  // namespace ostrel

/*
 * Sorts a request's members by kind before a record keeps them. The readers look up one name in
 * kwargs and answer with the value or with nothing, and those that refuse a member pass it to
 * leave_out, the one place that logs. The store functions run over field names and set a field
 * when there is an answer, so an absent member leaves the field's earlier value alone.
 */
#include "ostrel/toplevel/request_members.hpp"

#include <string>

#include "ostrel/core/logging.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
constexpr const char* kLoggerName = "zolt.ostrel.toplevel.requestmembers";
constexpr const char* kLeftOut = "%s leaves out the member %s: Expecting %s, Got %s";
constexpr const char* kSingleValue = "a single value";
}  // namespace

std::optional<Value> as_text_member(const OstrelNode& owner, const Value& v, TextPlace place) {
  // Nil counts as an answer, so a member sent as nil overwrites the stored field, unlike an absent
  // one.
  if (v.is_text() || v.is_nil()) return v;
  if (v.is_list() || v.is_map()) return std::nullopt;
  return Value(place == TextPlace::Field ? owner.field_text(v) : OstrelNode::attr_text(v));
}

const Value* extra_entry(const OstrelNode& owner, std::string_view key) {
  const Value* extra = owner.find(field::extra);
  // The result points into owner's own `extra`, so it must not be used after that mapping changes.
  // The is_map test comes first because as_map is meant for mappings.
  return extra && extra->is_map() ? extra->as_map().find(key) : nullptr;
}

std::optional<Value> extra_text(const OstrelNode& owner, std::string_view key) {
  const Value* entry = extra_entry(owner, key);
  return entry ? as_text_member(owner, *entry) : std::nullopt;
}

std::optional<Value> text_or_leave_out(const OstrelNode& owner, const Mapping& kwargs, std::string_view name,
                                       TextPlace place) {
  const Value* v = kwargs.find(name);
  if (!v) return std::nullopt;
  std::optional<Value> text = as_text_member(owner, *v, place);
  // Here an empty answer can only mean a list or a struct, since absence returned earlier; that is
  // why the warning names a single value as expected.
  if (!text) leave_out(owner, name, kSingleValue, *v);
  return text;
}

const Value* single_or_leave_out(const OstrelNode& owner, const Mapping& kwargs, std::string_view name) {
  const Value* v = kwargs.find(name);
  // An absent member takes this return too, as nullptr and without a warning.
  if (!v || !(v->is_list() || v->is_map())) return v;
  leave_out(owner, name, kSingleValue, *v);
  return nullptr;
}

const Mapping* struct_or_leave_out(const OstrelNode& owner, const Mapping& kwargs, std::string_view name) {
  const Value* v = kwargs.find(name);
  // Nil is treated as not sent: no warning, and nothing for the caller to store.
  if (!v || v->is_nil()) return nullptr;
  if (v->is_map()) return &v->as_map();
  leave_out(owner, name, kDict.text(), *v);
  return nullptr;
}

void store_texts(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names) {
  for (Name name : names)
    if (std::optional<Value> v = text_or_leave_out(owner, kwargs, name.str())) owner.set(name, std::move(*v));
}

void store_switches(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names) {
  for (Name name : names) {
    const Value* v = kwargs.find(name.str());
    if (!v) continue;
    // Nil is stored as well, which leaves the switch without a value rather than false.
    if (v->is_bool() || v->is_nil()) {
      owner.set(name, *v);
    } else {
      leave_out(owner, name.str(), kBool.text(), *v);
    }
  }
}

void leave_out(const OstrelNode& owner, std::string_view name, std::string_view expected, const Value& member) {
  get_logger(kLoggerName).warning(kLeftOut, owner._get_type_as_str(), name, expected, ArgChecker::kind_text(member));
}

}  // namespace ostrel

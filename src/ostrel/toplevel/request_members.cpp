#include "ostrel/toplevel/request_members.hpp"

#include "ostrel/core/logging.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
constexpr const char* kLoggerName = "zolt.ostrel.toplevel.requestmembers";
constexpr const char* kLeftOut = "%s leaves out the member %s: Expecting %s, Got %s";
}  // namespace

const Mapping* struct_member(const OstrelNode& owner, const Mapping& kwargs, std::string_view name) {
  const Value* v = kwargs.find(name);
  if (!v || v->is_nil()) return nullptr;
  if (v->is_map()) return &v->as_map();
  leave_out(owner, name, kDict.text(), *v);
  return nullptr;
}

const Value* single_member(const OstrelNode& owner, const Mapping& kwargs, std::string_view name) {
  const Value* v = kwargs.find(name);
  if (!v || !(v->is_list() || v->is_map())) return v;
  leave_out(owner, name, "a single value", *v);
  return nullptr;
}

void store_single_members(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names) {
  for (Name name : names)
    if (const Value* v = single_member(owner, kwargs, name.str())) owner.set(name, *v);
}

void store_switches(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names) {
  for (Name name : names) {
    const Value* v = kwargs.find(name.str());
    if (!v) continue;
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

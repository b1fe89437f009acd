// How the init-information records take the members of a request: a member of a kind that
// its record does not keep, or that the reports could not write, is left out with one
// warning in the log and never fails the request. Stateless; called by the records' set_args.
#pragma once

#include <initializer_list>
#include <string_view>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// kwargs[name] when it is a struct; nullptr when it is absent or nil, or of another kind,
// which is left out.
const Mapping* struct_member(const OstrelNode& owner, const Mapping& kwargs, std::string_view name);
// kwargs[name] when it is one value (nil included), which the reports write as one text;
// nullptr when it is absent, or a list or a struct, which is left out.
const Value* single_member(const OstrelNode& owner, const Mapping& kwargs, std::string_view name);
// Stores each of names whose member is one value (single_member), under the field of that name.
void store_single_members(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names);
// Stores each of names whose member is a boolean or nil; another kind is left out.
void store_switches(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names);

// Logs the warning of a member left out: owner, the member's name, what owner takes there
// (a kind text) and the member's kind.
void leave_out(const OstrelNode& owner, std::string_view name, std::string_view expected, const Value& member);

}  // namespace ostrel

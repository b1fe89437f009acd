/*
 * Keeps the two limits as plain fields with defaults set at construction. Later requests go
 * through check_args, which takes texts or nil, and then store_args.
 */
#include "ostrel/tsinitinfo/params/max_count.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

MaxCount::MaxCount(const Mapping& kwargs) : OstrelNode("max") {
  // Presence decides, not the value: errors given as nil is stored as nil, not as 10.
  const Value* errors = kwargs.find("errors");
  set(field::errors, errors ? *errors : Value(10));
  const Value* jobs = kwargs.find("jobs");
  set(field::jobs, jobs ? *jobs : Value(-1));
}

void MaxCount::check_args(const Mapping& kwargs) {
  static const ArgRules rules{{"errors", kOptional, kText}, {"jobs", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
}

void MaxCount::store_args(const Mapping& kwargs) {
  store_present(kwargs, {field::errors, field::jobs});
}

}  // namespace ostrel

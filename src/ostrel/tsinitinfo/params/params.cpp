#include "ostrel/tsinitinfo/params/params.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

Params::Params() : OstrelNode("params") {
  set(field::rerun, false);
  set(field::uniquetid, false);
  set(field::cli, "");
  set(field::report, std::make_shared<ReportParams>());
  set(field::max, std::make_shared<MaxCount>());
}

namespace {

const Mapping* member_map(const Mapping& kwargs, const char* name) {
  const Value* v = kwargs.find(name);
  return v && v->is_map() ? &v->as_map() : nullptr;
}

}  // namespace

void Params::check_args(const Mapping& kwargs) {
  static const ArgRules rules{{"rerun", kOptional, kBool},
                              {"uniquetid", kOptional, kBool},
                              {"cli", kOptional, kText},
                              {"report", kOptional, kDict},
                              {"max", kOptional, kDict}};
  ArgChecker::validate(rules, kwargs);
  ReportParams::check_args(kwargs);
  if (const Mapping* report = member_map(kwargs, "report")) ReportParams::check_args(*report);
  MaxCount::check_args(kwargs);
  if (const Mapping* max = member_map(kwargs, "max")) MaxCount::check_args(*max);
}

void Params::set_args(const Mapping& kwargs) {
  check_args(kwargs);
  store_present(kwargs, {field::rerun, field::uniquetid, field::cli});
  // The members of the two records come directly in the struct or in a struct of their own.
  report().set_args(kwargs);
  if (const Mapping* report = member_map(kwargs, "report")) this->report().set_args(*report);
  max().set_args(kwargs);
  if (const Mapping* max = member_map(kwargs, "max")) this->max().set_args(*max);
}

}  // namespace ostrel

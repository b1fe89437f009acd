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

void Params::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"rerun", kOptional, kBool},
                              {"uniquetid", kOptional, kBool},
                              {"cli", kOptional, kText},
                              {"report", kOptional, kDict},
                              {"max", kOptional, kDict}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::rerun, field::uniquetid, field::cli});
  // The members of the two records come directly in the struct or in a struct of their own.
  report().set_args(kwargs);
  if (const Value* report = kwargs.find("report"); report && report->is_map())
    this->report().set_args(report->as_map());
  max().set_args(kwargs);
  if (const Value* max = kwargs.find("max"); max && max->is_map()) this->max().set_args(max->as_map());
}

}  // namespace ostrel

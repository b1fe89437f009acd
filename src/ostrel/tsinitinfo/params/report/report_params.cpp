#include "ostrel/tsinitinfo/params/report/report_params.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

ReportParams::ReportParams() : OstrelNode("report") {
  set(field::sort, false);
  set(field::outofrange, false);
  set(field::uniquesuites, false);
  set(field::count_common_result_summary, true);
  set(field::pilo, std::make_shared<Pilo>());
}

void ReportParams::check_args(const Mapping& kwargs) {
  static const ArgRules rules{{"sort", kOptional, kBool},
                              {"outofrange", kOptional, kBool},
                              {"uniquesuites", kOptional, kBool},
                              {"count_common_result_summary", kOptional, kBool},
                              {"pilo", kOptional, kDict}};
  ArgChecker::validate(rules, kwargs);
  if (const Value* pilo = kwargs.find("pilo"); pilo && pilo->is_map()) Pilo::check_args(pilo->as_map());
}

void ReportParams::set_args(const Mapping& kwargs) {
  check_args(kwargs);
  store_present(kwargs, {field::sort, field::outofrange, field::uniquesuites, field::count_common_result_summary});
  if (const Value* pilo = kwargs.find("pilo"); pilo && pilo->is_map()) this->pilo().set_args(pilo->as_map());
}

}  // namespace ostrel

#include "ostrel/tsinitinfo/params/report/report_params.hpp"

#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

ReportParams::ReportParams() : OstrelNode("report") {
  set(field::sort, false);
  set(field::outofrange, false);
  set(field::uniquesuites, false);
  set(field::count_common_result_summary, true);
  set(field::pilo, std::make_shared<Pilo>());
}

void ReportParams::check_args(const Mapping& kwargs) {
  if (const Mapping* pilo = kwargs.find_mapping("pilo")) Pilo::check_args(*pilo);
}

void ReportParams::set_args(const Mapping& kwargs) {
  check_args(kwargs);
  store_switches(*this, kwargs, {field::sort, field::outofrange, field::uniquesuites, field::count_common_result_summary});
  if (const Mapping* pilo = struct_member(*this, kwargs, "pilo")) this->pilo().set_args(*pilo);
}

}  // namespace ostrel

#include "ostrel/tsinitinfo/params/report/report_params.hpp"

namespace ostrel {

ReportParams::ReportParams() : OstrelNode("report") {
  set(field::sort, false);
  set(field::outofrange, false);
  set(field::uniquesuites, false);
  set(field::count_common_result_summary, true);
  set(field::pilo, std::make_shared<Pilo>());
}

}  // namespace ostrel

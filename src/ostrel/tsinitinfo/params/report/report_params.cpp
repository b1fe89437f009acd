#include "ostrel/tsinitinfo/params/report/report_params.hpp"

namespace ostrel {

ReportParams::ReportParams() : OstrelNode("report") {
  set("sort", false);
  set("outofrange", false);
  set("uniquesuites", false);
  set("count_common_result_summary", true);
  set("pilo", std::make_shared<Pilo>());
}

}  // namespace ostrel

#include "ostrel/tsinitinfo/params/params.hpp"

namespace ostrel {

Params::Params() : OstrelNode("params") {
  set("rerun", false);
  set("uniquetid", false);
  set("cli", "");
  set("report", std::make_shared<ReportParams>());
  set("max", std::make_shared<MaxCount>());
}

}  // namespace ostrel

#include "ostrel/tsinitinfo/params/params.hpp"

namespace ostrel {

Params::Params() : OstrelNode("params") {
  set(field::rerun, false);
  set(field::uniquetid, false);
  set(field::cli, "");
  set(field::report, std::make_shared<ReportParams>());
  set(field::max, std::make_shared<MaxCount>());
}

}  // namespace ostrel

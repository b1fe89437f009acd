#include "ostrel/tsinitinfo/params/max_count.hpp"

namespace ostrel {

MaxCount::MaxCount(const Mapping& kwargs) : OstrelNode("max") {
  set("errors", 10);
  set("jobs", -1);
  store_present(kwargs, {"errors", "jobs"});
}

void MaxCount::set_args(const Mapping& kwargs) { store_present(kwargs, {"errors", "jobs"}); }

}  // namespace ostrel

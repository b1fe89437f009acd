#include "ostrel/results/summary.hpp"

namespace ostrel {

Summary::Summary() : OstrelNode("summary") {
  for (const char* name : {"aborted", "passed", "passx", "failed", "blocked", "skipped", "errored",
                           "unknown", "never_ran"})
    set(name, 0);
}

void Summary::set_args(const Mapping& kwargs) {
  store_present(kwargs, {"aborted", "passed", "passx", "failed", "blocked", "skipped", "errored",
                         "unknown", "never_ran"});
}

}  // namespace ostrel

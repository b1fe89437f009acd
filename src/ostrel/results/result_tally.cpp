/*
 * Starts a tally with its eight count fields present as empty texts, not zeros.
 */
#include "ostrel/results/result_tally.hpp"

namespace ostrel {

ResultTally::ResultTally() : OstrelNode("resulttally") {
  for (const char* count :
       {"NumAbort", "NumPass", "NumBlock", "NumSkip", "NumPauses", "NumCleans", "NumReloads", "NumCrashes"})
    set(count, "");
}

}  // namespace ostrel

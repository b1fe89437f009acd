// A record of result counts held as texts (aborts, passes, blocks, skips, pauses,
// cleans, reloads, crashes); whoever holds it sets the fields. Written by the element
// XML rule as <resulttally>.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ResultTally : public OstrelNode {
 public:
  // Every count the empty text.
  ResultTally();
};

}  // namespace ostrel

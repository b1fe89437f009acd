// A record of one rolled-up result value, stored and written unchanged as
// <rollUpOutcome><value>...</value></rollUpOutcome>; whoever holds it sets the value.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class RollUpOutcome : public OstrelNode {
 public:
  // The value is the empty text.
  RollUpOutcome();
};

}  // namespace ostrel

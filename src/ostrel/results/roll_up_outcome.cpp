/*
 * Creates the node with its value field present but empty.
 */
#include "ostrel/results/roll_up_outcome.hpp"

namespace ostrel {

RollUpOutcome::RollUpOutcome() : OstrelNode("rollUpOutcome") { set(field::value, ""); }

}  // namespace ostrel

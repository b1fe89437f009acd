#include "ostrel/testscript/script_step.hpp"

namespace ostrel {

ScriptStep::ScriptStep() : OstrelNode("step") {}

}  // namespace ostrel

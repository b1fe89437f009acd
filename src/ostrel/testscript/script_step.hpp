// A step of a section, subsection or testcase; steps nest.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ScriptStep : public OstrelNode {
 public:
  ScriptStep();
};

}  // namespace ostrel

// The abort record of a test script: when the abort signal came and the name of the
// abort file that marks the abort. Its holder may assign the fields directly.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ScriptHalt : public OstrelNode {
 public:
  // Takes the time from the clock; abortfile is stored unchanged (nil writes no element).
  explicit ScriptHalt(const Value& abortfile = "");
};

}  // namespace ostrel

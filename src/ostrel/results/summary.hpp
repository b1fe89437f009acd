// The nine result counters of a test suite or test script.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Summary : public OstrelNode {
 public:
  Summary();
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

// The clean section of a test suite.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Clean : public OstrelNode {
 public:
  Clean();
};

}  // namespace ostrel

// The script record: name, path and version of a test script.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Script : public OstrelNode {
 public:
  Script();
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

// Report layout parameters: alignment and traceback flags.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Pilo : public OstrelNode {
 public:
  Pilo() : Pilo(Mapping{}) {}
  explicit Pilo(const Mapping& kwargs);
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

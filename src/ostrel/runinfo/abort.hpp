// An abort of the run: when, why and the abort file.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Abort : public OstrelNode {
 public:
  Abort() : Abort(Mapping{}) {}
  explicit Abort(const Mapping& kwargs);
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

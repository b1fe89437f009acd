// Limits of a job: errors allowed and jobs (-1 for no limit).
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class MaxCount : public OstrelNode {
 public:
  MaxCount() : MaxCount(Mapping{}) {}
  explicit MaxCount(const Mapping& kwargs);
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

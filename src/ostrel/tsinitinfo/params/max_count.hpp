// The job limits of a test suite: errors (10 unless given) and jobs to fork per
// harness (-1 unless given, no limit). Held by the suite parameters as "max"; set_max
// assigns both fields directly as integers.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class MaxCount : public OstrelNode {
 public:
  MaxCount() : MaxCount(Mapping{}) {}
  // Named arguments errors and jobs, stored unchecked; others are ignored.
  explicit MaxCount(const Mapping& kwargs);
  // errors and jobs, both optional texts; a failed check changes nothing.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);
};

}  // namespace ostrel

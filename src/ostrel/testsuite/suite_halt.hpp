// The record of an aborted test suite: the time of the abort and the number of the
// signal received, both as sent. Owned by the test suite; written as <abort>.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class SuiteHalt : public OstrelNode {
 public:
  SuiteHalt();
  // time, type: optional texts; checked first, so a refused call changes nothing;
  // other members (clienthost, pid, ...) are ignored.
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

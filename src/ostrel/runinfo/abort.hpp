// The abort of a section because a condition was met: when, the condition and the
// abort file. Held by the run information; never a context.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Abort : public OstrelNode {
 public:
  Abort() : Abort(Mapping{}) {}
  // Named values condition and abortfile ("" unless given); others are ignored.
  // starttime is the moment of construction; the record is not started.
  explicit Abort(const Mapping& kwargs);
  // Stores condition and abortfile when present, unchecked; the first call starts the
  // record, which sets starttime to that moment in whole seconds.
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

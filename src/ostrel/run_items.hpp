// Small items attached to sections and run information.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// A cross reference to a source location.
class XRef : public OstrelNode {
 public:
  XRef();
  explicit XRef(const Mapping& kwargs);
  void set_args(const Mapping& kwargs);
};

// A pause of the run.
class Pause : public OstrelNode {
 public:
  Pause();
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

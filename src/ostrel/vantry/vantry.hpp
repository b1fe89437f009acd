// The Vantry holder of a test suite: DNS name, posting, background flag and attributes.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Vantry : public OstrelNode {
 public:
  Vantry();
  // Takes the set_vantry struct without clienthost and pid.
  void set_args(const Mapping& kwargs);
  const List& attributes() const { return get("attributes").as_list(); }
};

}  // namespace ostrel

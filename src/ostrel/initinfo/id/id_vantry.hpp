// The Vantry identifiers of an element's test: case and configuration. Held by the id
// record as its "vantry" child. Takes no construction arguments.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class IdVantry : public OstrelNode {
 public:
  IdVantry();
  // case and config, both optional texts; a failed check changes nothing.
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

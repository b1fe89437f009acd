// The Pilo report switches of a test suite: alignment and traceback errors on (true),
// off (false) or unset (no value). Held by the report parameters as "pilo"; the option
// requests assign both fields directly.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Pilo : public OstrelNode {
 public:
  Pilo() : Pilo(Mapping{}) {}
  // Named arguments alignment and traceback; a present one that is not a boolean
  // raises InvalidOptionError (alignment is looked at first). Others are ignored.
  explicit Pilo(const Mapping& kwargs);
  // alignment and traceback, both optional booleans; a failed check changes nothing.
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

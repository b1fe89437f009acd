// Where a test script is kept under version control: the store's root and the
// repository path within it. Held by the script record as "sourcectl".
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class SourceCtl : public OstrelNode {
 public:
  SourceCtl() : SourceCtl(Mapping{}) {}
  // Named arguments root and repository ("" unless given), stored unchecked.
  explicit SourceCtl(const Mapping& kwargs);
  // root and repository, both optional texts; a failed check changes nothing.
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

// One package loaded from the Zolt tree, by name and version. Listed by the suite's
// Zolt-tree record, one per (name, version) pair.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ZoltPackage : public OstrelNode {
 public:
  ZoltPackage() : ZoltPackage(Mapping{}) {}
  // Named arguments name and version (no value unless given), stored unchecked.
  explicit ZoltPackage(const Mapping& kwargs);
  // name and version, both optional texts; a failed check changes nothing.
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

// A package of the product-family tree: name and version.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ZoltPackage : public OstrelNode {
 public:
  ZoltPackage() : ZoltPackage(Mapping{}) {}
  explicit ZoltPackage(const Mapping& kwargs);
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

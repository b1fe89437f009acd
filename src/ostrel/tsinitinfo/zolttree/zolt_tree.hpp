// The product-family tree of a test suite: its path, version and packages.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ZoltTree : public OstrelNode {
 public:
  ZoltTree();
  // Takes the whole request struct; uses path and version, text members (a list or a
  // struct is left out with a warning).
  void set_args(const Mapping& kwargs);
  // Keeps one package per (name, version) pair of a list of [name, version] pairs.
  void add_packages(const List& packages);
};

}  // namespace ostrel

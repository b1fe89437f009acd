// A section of a test script or testcase: setup, cleanup, custom and common sections.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ScriptSection : public OstrelNode {
 public:
  // Known section tags are kept, any other becomes "section"; name is the given tag.
  explicit ScriptSection(const std::string& tag);
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

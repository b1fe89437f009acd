// The script record: name, path and version of a test script.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Script : public OstrelNode {
 public:
  Script();
  // name, path and version (text members, request_members.hpp) and sourcectl (a mapping, for the SourceCtl
  // record's set_args); members of another kind are left out with a warning. The SourceCtl
  // record's check runs before anything is stored.
  void set_args(const Mapping& kwargs);
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
};

}  // namespace ostrel

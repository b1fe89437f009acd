// The script record: name, path and version of a test script.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Script : public OstrelNode {
 public:
  Script();
  // name, path and version, stored as given, and sourcectl (a mapping, for the SourceCtl
  // record's set_args; TypeMismatchError for another kind). Everything is checked before
  // anything is stored.
  void set_args(const Mapping& kwargs);
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
};

}  // namespace ostrel

// The script record: name, path and version of a test script.
#pragma once

#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Script : public OstrelNode {
 public:
  Script();
  // name, path and version (text members, request_members.hpp) and sourcectl (a mapping,
  // for the SourceCtl record); members of another kind are left out with a warning. A
  // refused request stores nothing.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);
  SourceCtl& sourcectl() const { return *node<SourceCtl>(field::sourcectl); }
};

}  // namespace ostrel

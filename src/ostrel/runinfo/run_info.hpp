// The run information of a section, step, testcase, handler, clean or job run:
// comments, diagnostics, errors, user fields, aborts and pauses.
#pragma once

#include "ostrel/toplevel/plain_list.hpp"

namespace ostrel {

class RunInfo : public OstrelNode {
 public:
  RunInfo();
  // Takes whole request structs; members it does not use are ignored.
  void set_args(const Mapping& kwargs);

  PlainList& comments() const { return *node<PlainList>("comments"); }
  PlainList& diags() const { return *node<PlainList>("diags"); }
  PlainList& errors() const { return *node<PlainList>("errors"); }
  const List& pauses() const { return get("pauses").as_list(); }
};

}  // namespace ostrel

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
  // True when kwargs holds a member that set_args uses.
  static bool uses_any(const Mapping& kwargs);

  // The three text lists, made when first asked for: an empty list writes nothing, and most
  // run information never gets a comment.
  PlainList& comments() { return text_list("comments", "comment"); }
  PlainList& diags() { return text_list("diags", "diag"); }
  PlainList& errors() { return text_list("errors", "error"); }
  const List& pauses() const { return get(field::pauses).as_list(); }

 private:
  PlainList& text_list(Name field, Name item_tag);
};

}  // namespace ostrel

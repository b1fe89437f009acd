// The nine result counters of a test suite, test script or case group. The counters are
// element fields ("aborted", "passed", ...) and items of the result counter alike; the
// total and the success rate are read by field name and by item name. Written either as
// one <summary> element or, for the results-summary file, as eleven children of the
// given parent.
#pragma once

#include "ostrel/results/result_counter.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Summary : public OstrelNode, public results::ResultCounter {
 public:
  // Every counter at 0.
  Summary();
  // Takes a whole request struct: each counter member present (a text or an integer;
  // nil stored as none) replaces its counter. Checks all members before it copies any.
  void set_args(const Mapping& kwargs);
  // <summary> with abort, pass, passx, fail, block, skip, error, never_ran, unknown,
  // total and success_rate.
  void generate_dom(XmlNode parent) const override;
  // aborted, passed, passx, failed, blocked, skipped, errored, unknown, never_ran, total
  // and success_rate, appended to parent after its children, with no wrapper.
  void generate_resultsonly_dom(XmlNode parent) const;

 protected:
  const Value* class_default(Name name) const override;
  const Value* find_counter(std::string_view name) const override;

 private:
  // What class_default hands out for "total" and "success_rate".
  mutable Value total_;
  mutable Value success_rate_;
};

}  // namespace ostrel

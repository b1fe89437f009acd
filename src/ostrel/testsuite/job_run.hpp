// The execution of the job's test scripts: the context between the test suite and its
// scripts. The suite makes and owns exactly one; the job run owns its scripts (in the
// order added, never removed), its result and its run information.
#pragma once

#include <string>

#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"

namespace ostrel {

class JobRun : public OstrelNode {
 public:
  JobRun();
  // Appends ts (unchecked, duplicates kept), then hands it a non-empty, non-nil task
  // id through its set_args; an error from that leaves ts in the list.
  void add_testscript(const NodePtr& ts, const Value& taskid = "");
  // True when there is no script or the last one is stopped.
  bool is_last_testscript_closed() const;

  const List& testscripts() const { return get(field::testscripts).as_list(); }
  Result& result() const { return *node<Result>(field::result); }
  RunInfo& runinfo() const { return *record<RunInfo>(field::runinfo); }

 protected:
  const Value* class_default(Name name) const override;
  const std::vector<Name>* children_list() const override;
};

}  // namespace ostrel

// The execution of the job's test scripts: between the test suite and its scripts.
#pragma once

#include <string>

#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"

namespace ostrel {

class JobRun : public OstrelNode {
 public:
  JobRun();
  // Appends ts, then hands it a non-empty task id through its set_args.
  void add_testscript(const NodePtr& ts, const Value& taskid = "");
  bool is_last_testscript_closed() const;

  const List& testscripts() const { return get("testscripts").as_list(); }
  Result& result() const { return *node<Result>("result"); }
  RunInfo& runinfo() const { return *node<RunInfo>("runinfo"); }

 protected:
  const std::vector<Name>* children_list() const override;
};

}  // namespace ostrel

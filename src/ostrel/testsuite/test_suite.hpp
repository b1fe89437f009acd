// The test suite: top of the report under the root, holding the job run, handler
// sections, clean section, summary and Vantry holder.
#pragma once

#include "ostrel/results/summary.hpp"
#include "ostrel/testsuite/job_run.hpp"
#include "ostrel/tsinitinfo/ts_init_info.hpp"
#include "ostrel/vantry/vantry.hpp"

namespace ostrel {

class TestSuite : public OstrelNode {
 public:
  TestSuite();
  // Takes whole set_attribute structs, and abort_testsuite's struct as `abort`.
  void set_args(const Mapping& kwargs);
  // The handler section of that tag and name, or nullptr.
  OstrelNode* get_infrahandler(Name tag, const Value& name) const;

  TsInitInfo& initinfo() const { return *node<TsInitInfo>(field::initinfo); }
  JobRun& jobrun() const { return *node<JobRun>("jobrun"); }
  Summary& summary() const { return *node<Summary>("summary"); }
  Vantry& vantry() const { return *node<Vantry>("vantry"); }

 protected:
  const std::vector<Name>* children_list() const override;
};

}  // namespace ostrel

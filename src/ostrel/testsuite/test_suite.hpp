// The test suite: top of the report under the root, holding the job run, handler
// sections, clean section, mail files, abort record, summary and Vantry holder.
#pragma once

#include "ostrel/results/summary.hpp"
#include "ostrel/testsuite/job_run.hpp"
#include "ostrel/testsuite/suite_halt.hpp"
#include "ostrel/tsinitinfo/ts_init_info.hpp"
#include "ostrel/vantry/vantry.hpp"

namespace ostrel {

class TestSuite : public OstrelNode {
 public:
  TestSuite();
  // Takes whole set_attribute structs, and abort_testsuite's struct as `abort`: each
  // path of `mailFiles` (a list) is appended as a MailFile, `abort` fills the suite's
  // SuiteHalt (made on the first abort). A refused call changes nothing.
  void set_args(const Mapping& kwargs);
  // The handler section of that tag and name, or nullptr.
  OstrelNode* get_infrahandler(Name tag, const Value& name) const;

  TsInitInfo& initinfo() const { return *node<TsInitInfo>(field::initinfo); }
  JobRun& jobrun() const { return *node<JobRun>(field::jobrun); }
  Summary& summary() const { return *node<Summary>(field::summary); }
  Vantry& vantry() const { return *node<Vantry>(field::vantry); }
  const List& mailfiles() const { return get(field::mailfiles).as_list(); }
  // The abort record, or nullptr while the suite was not aborted.
  SuiteHalt* abort() const { return node<SuiteHalt>(field::abort); }

 protected:
  const std::vector<Name>* children_list() const override;
};

}  // namespace ostrel

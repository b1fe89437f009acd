// The clean routine run before the job: Clean is the run (times, init info, run
// information, result), CleanInit its init info (the clean script and its arguments).
// A test suite owns at most one Clean, in its field `clean`; it is a leaf context.
#pragma once

#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"

namespace ostrel {

class CleanInit : public OstrelNode {
 public:
  CleanInit();
  // script, pargs: optional texts; a script text replaces the Script record. Checked
  // first, so a refused call changes nothing; other members are ignored.
  void set_args(const Mapping& kwargs);
};

class Clean : public OstrelNode {
 public:
  static constexpr const char* kTag = "clean";

  // The tag is kept as given. Start and stop times are those of construction until
  // start and stop renew them.
  explicit Clean(Name tag = kTag);

  CleanInit& initinfo() const { return *node<CleanInit>(field::initinfo); }
  RunInfo& runinfo() const { return *node<RunInfo>(field::runinfo); }
  Result& result() const { return *node<Result>(field::result); }
};

}  // namespace ostrel

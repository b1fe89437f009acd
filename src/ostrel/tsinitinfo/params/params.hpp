// The parameters of a test suite: rerun and unique-id flags, the command line, the
// report options and the job limits.
#pragma once

#include "ostrel/tsinitinfo/params/max_count.hpp"
#include "ostrel/tsinitinfo/params/report/report_params.hpp"

namespace ostrel {

class Params : public OstrelNode {
 public:
  Params();
  // rerun and uniquetid (booleans) and cli (a text member, request_members.hpp); the members of report and of max,
  // given directly or as the mappings report and max, go to those records' set_args.
  // Members of another kind are left out with a warning; the records' own checks run
  // before anything is stored.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);
  ReportParams& report() const { return *node<ReportParams>(field::report); }
  MaxCount& max() const { return *node<MaxCount>(field::max); }
};

}  // namespace ostrel

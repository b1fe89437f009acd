// The report options of a test suite.
#pragma once

#include "ostrel/tsinitinfo/params/report/pilo.hpp"

namespace ostrel {

class ReportParams : public OstrelNode {
 public:
  ReportParams();
  // sort, outofrange, uniquesuites and count_common_result_summary (booleans), and pilo
  // (a mapping, for the Pilo record's set_args); members of another kind are left out with
  // a warning. A failed check of the Pilo record changes nothing.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);
  Pilo& pilo() const { return *node<Pilo>(field::pilo); }
};

}  // namespace ostrel

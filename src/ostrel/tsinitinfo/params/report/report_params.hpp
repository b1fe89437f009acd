// The report options of a test suite.
#pragma once

#include "ostrel/tsinitinfo/params/report/pilo.hpp"

namespace ostrel {

class ReportParams : public OstrelNode {
 public:
  ReportParams();
  Pilo& pilo() const { return *node<Pilo>(field::pilo); }
};

}  // namespace ostrel

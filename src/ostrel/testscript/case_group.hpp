// The element of a group of subtests that a test script runs together (<multitest>),
// and its identifier record (<id>). Plain records: whoever holds one sets its fields;
// both are written by the element XML rule in construction order.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class CaseGroupId : public OstrelNode {
 public:
  // An empty name; tcr, vantry, testplan and md5 none.
  CaseGroupId();
};

class CaseGroup : public OstrelNode {
 public:
  // Start and stop times of now, a new id record, init and run information and summary;
  // an empty runtime and result; no sections or handlers; an empty list of subtests.
  CaseGroup();
};

}  // namespace ostrel

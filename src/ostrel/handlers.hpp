// Handler elements: harness handlers and infrastructure handler sections.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// A harness handler run inside a section or testcase.
class OrvHandler : public OstrelNode {
 public:
  OrvHandler();
};

// A handler section of the suite, a test script or a testcase; its tag is its kind.
class InfraHandlerSection : public OstrelNode {
 public:
  explicit InfraHandlerSection(Name tag, const Value& name = "noname");
  std::string str() const override;
};

}  // namespace ostrel

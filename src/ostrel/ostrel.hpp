// The root of the report tree: holds the one test suite and writes the whole report.
#pragma once

#include <memory>
#include <string>

#include "ostrel/testsuite/test_suite.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// The base address under which the results schema is published.
std::string schema_base_url();

class Ostrel : public OstrelNode {
 public:
  Ostrel();

  // A new tree of the whole report; the root keeps it as its last built tree.
  XmlNode generate_dom();
  void generate_dom(XmlNode parent) const override;
  XmlNode get_dom() const { return dom_root_; }

  TestSuite& testsuite() const { return *node<TestSuite>(kTestsuite); }
  void set_testsuite(std::shared_ptr<TestSuite> suite) { set(kTestsuite, std::move(suite)); }

  static inline const Name kTestsuite{"testsuite"};

 private:
  Mapping nsmap_;
  XmlDocPtr dom_doc_;
  XmlNode dom_root_;
};

}  // namespace ostrel

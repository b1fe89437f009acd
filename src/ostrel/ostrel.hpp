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

  // A new tree of the whole report, whose root node is the document's root. The root
  // element keeps it as its last built tree; a tree built earlier lives on, unchanged,
  // while its caller holds it.
  XmlDocPtr generate_dom();
  void generate_dom(XmlNode parent) const override;
  // The last built tree; nullptr before the first.
  const XmlDocPtr& get_dom() const { return dom_doc_; }

  TestSuite& testsuite() const { return *node<TestSuite>(kTestsuite); }
  void set_testsuite(std::shared_ptr<TestSuite> suite) { set(kTestsuite, std::move(suite)); }

  static inline const Name kTestsuite{"testsuite"};

 private:
  Mapping nsmap_;
  XmlDocPtr dom_doc_;
};

}  // namespace ostrel

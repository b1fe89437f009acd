#include "ostrel/testsuite/test_suite.hpp"

namespace ostrel {

TestSuite::TestSuite() : OstrelNode("testsuite") {
  set(field::initinfo, std::make_shared<TsInitInfo>());
  set("archivefile", "");
  set("jobrun", std::make_shared<JobRun>());
  set("clean", nullptr);
  set("setuphandlers", List{});
  set("prerunhandlers", List{});
  set("postrunhandlers", List{});
  set("reporthandler", nullptr);
  set("summary", std::make_shared<Summary>());
  set("vantry", std::make_shared<Vantry>());
  set(field::starttime, nullptr);
  set(field::stoptime, nullptr);
  set(field::runtime, nullptr);
}

const std::vector<Name>* TestSuite::children_list() const {
  static const std::vector<Name> children{"initinfo",     "archivefile",     "starttime",       "setuphandlers",
                                          "prerunhandlers", "jobrun",        "postrunhandlers", "reporthandler",
                                          "clean",        "summary",         "stoptime",        "runtime"};
  return &children;
}

void TestSuite::set_args(const Mapping& kwargs) { store_present(kwargs, {"archivefile"}); }

OstrelNode* TestSuite::get_infrahandler(Name tag, const Value& name) const {
  for (const char* list : {"setuphandlers", "prerunhandlers", "postrunhandlers"}) {
    for (const Value& h : get(list).as_list()) {
      auto* n = h.node_as<OstrelNode>();
      if (n && n->get_tag() == tag && n->find("name") && *n->find("name") == name) return n;
    }
  }
  auto* report = node<OstrelNode>("reporthandler");
  if (report && report->get_tag() == tag && report->find("name") && *report->find("name") == name) return report;
  return nullptr;
}

}  // namespace ostrel

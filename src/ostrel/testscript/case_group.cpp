#include "ostrel/testscript/case_group.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/initinfo/init_info.hpp"
#include "ostrel/results/summary.hpp"
#include "ostrel/runinfo/run_info.hpp"

namespace ostrel {

CaseGroupId::CaseGroupId() : OstrelNode("id") {
  set("name", "");
  for (const char* name : {"tcr", "vantry", "testplan", "md5"}) set(name, nullptr);
}

CaseGroup::CaseGroup() : OstrelNode("multitest") {
  set(field::starttime, now_local());
  set(field::stoptime, now_local());
  set(field::runtime, "");
  set("casegroupid", std::make_shared<CaseGroupId>());
  set(field::initinfo, std::make_shared<InitInfo>());
  set("runinfo", std::make_shared<RunInfo>());
  set("setup", nullptr);
  set("test", nullptr);
  set("sections", nullptr);
  set("subtests", List{});
  set("cleanup", nullptr);
  set("result", "");
  set("summary", std::make_shared<Summary>());
  set("orvhandlers", nullptr);
  set("pause", nullptr);
}

}  // namespace ostrel

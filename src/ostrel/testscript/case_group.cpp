/*
 * Fills the field tables of two plain records. Each CaseGroup gets its own CaseGroupId, InitInfo
 * and Summary, while the fields set to nullptr hold no value until a holder assigns them.
 */
#include "ostrel/testscript/case_group.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/initinfo/init_info.hpp"
#include "ostrel/results/summary.hpp"
#include "ostrel/runinfo/run_info.hpp"

namespace ostrel {

CaseGroupId::CaseGroupId() : OstrelNode("id") {
  set(field::name, "");
  for (const char* name : {"tcr", "vantry", "testplan", "md5"}) set(name, nullptr);
}

// The order of these calls decides the order of the written elements, so a new field goes where
// its element belongs.
CaseGroup::CaseGroup() : OstrelNode("multitest") {
  set(field::starttime, now_local());
  set(field::stoptime, now_local());
  set(field::runtime, "");
  set(field::casegroupid, std::make_shared<CaseGroupId>());
  set(field::initinfo, std::make_shared<InitInfo>());
  set_shared_record<RunInfo>(field::runinfo);
  set(field::setup, nullptr);
  set(field::test, nullptr);
  set(field::sections, nullptr);
  set(field::subtests, List{});
  set(field::cleanup, nullptr);
  set(field::result, "");
  set(field::summary, std::make_shared<Summary>());
  set(field::orvhandlers, nullptr);
  set(field::pause, nullptr);
}

}  // namespace ostrel

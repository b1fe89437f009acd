#include "ostrel/testscriptinitinfo/test_script_init_info.hpp"

namespace ostrel {

TestScriptInitInfo::TestScriptInitInfo() : OstrelNode("initinfo") {
  set("taskid", "");
  set("script", std::make_shared<Script>());
  set("pargs", "");
  set(field::logfile, std::make_shared<LogFile>());
  set("orvhandlers", List{});
}

void TestScriptInitInfo::set_args(const Mapping& kwargs) { store_present(kwargs, {"taskid", "pargs"}); }

}  // namespace ostrel

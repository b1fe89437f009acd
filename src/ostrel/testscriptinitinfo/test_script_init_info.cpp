#include "ostrel/testscriptinitinfo/test_script_init_info.hpp"

namespace ostrel {

TestScriptInitInfo::TestScriptInitInfo() : OstrelNode("initinfo") {
  set(field::taskid, "");
  set(field::script, std::make_shared<Script>());
  set(field::pargs, "");
  set(field::logfile, std::make_shared<LogFile>());
  set(field::orvhandlers, List{});
}

void TestScriptInitInfo::set_args(const Mapping& kwargs) { store_present(kwargs, {field::taskid, field::pargs}); }

}  // namespace ostrel

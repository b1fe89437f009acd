#include "ostrel/testscriptinitinfo/test_script_init_info.hpp"

#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

TestScriptInitInfo::TestScriptInitInfo() : OstrelNode("initinfo") {
  set(field::taskid, "");
  set(field::script, std::make_shared<Script>());
  set(field::pargs, "");
  set(field::logfile, std::make_shared<LogFile>());
  set(field::orvhandlers, List{});
}

void TestScriptInitInfo::set_args(const Mapping& kwargs) {
  if (const Mapping* script = kwargs.find_mapping("script")) Script::check_args(*script);
  const Value* log = kwargs.find("logfile");
  if (log) LogFile::check_request(*log);
  store_texts(*this, kwargs, {field::taskid, field::pargs});
  if (const Mapping* script = struct_member(*this, kwargs, "script")) this->script().set_args(*script);
  if (log) logfile().set_from_request(*log);
}

}  // namespace ostrel

#include "ostrel/testscriptinitinfo/test_script_init_info.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

TestScriptInitInfo::TestScriptInitInfo() : OstrelNode("initinfo") {
  set(field::taskid, "");
  set(field::script, std::make_shared<Script>());
  set(field::pargs, "");
  set(field::logfile, std::make_shared<LogFile>());
  set(field::orvhandlers, List{});
}

void TestScriptInitInfo::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"script", kOptional, kDict}, {"logfile", kOptional, kTextOrDict}};
  ArgChecker::validate(rules, kwargs);
  const Value* script = kwargs.find("script");
  if (script && script->is_map()) Script::check_args(script->as_map());
  const Value* log = kwargs.find("logfile");
  if (log) LogFile::check_request(*log);
  store_present(kwargs, {field::taskid, field::pargs});
  if (script && script->is_map()) this->script().set_args(script->as_map());
  if (log) logfile().set_from_request(*log);
}

}  // namespace ostrel

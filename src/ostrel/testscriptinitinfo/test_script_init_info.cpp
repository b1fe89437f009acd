/*
 * Sets up the init record of a script and applies updates in two passes: check_args goes through
 * the log file and the nested script, then store_args writes, relying on that check.
 */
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

namespace {
const NestedRecord<TestScriptInitInfo> kNested[] = {
    {"script", Script::check_args, [](TestScriptInitInfo& info, const Mapping& m) { info.script().store_args(m); }},
};
}  // namespace

void TestScriptInitInfo::check_args(const Mapping& kwargs) {
  // The log file stands outside the table because its check takes the value itself, while the
  // table's functions take a mapping.
  if (const Value* log = kwargs.find("logfile")) LogFile::check_request(*log);
  check_nested(kwargs, kNested);
}

void TestScriptInitInfo::store_args(const Mapping& kwargs) {
  store_texts(*this, kwargs, {field::taskid, field::pargs});
  store_nested(*this, kwargs, kNested);
  if (const Value* log = kwargs.find("logfile")) logfile().set_from_request(*log);
}

}  // namespace ostrel

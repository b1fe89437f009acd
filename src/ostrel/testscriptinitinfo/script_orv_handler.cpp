#include "ostrel/testscriptinitinfo/script_orv_handler.hpp"

#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const Name kName{"name"};
const Name kType{"type"};
const Name kCriteria{"criteria"};
constexpr const char* kBadType =
    "type of orvhandler in a testscript should be testcase or section. %s is not a valid value";
}  // namespace

ScriptOrvHandler::ScriptOrvHandler(const Mapping& kwargs)
    : OstrelNode("orvhandler"), log_(get_logger(kLoggerName)) {
  const Value* name = kwargs.find("name");
  set(kName, name ? *name : Value(""));
  if (const Value* type = kwargs.find("type")) {
    set_type(*type);
  } else {
    set(kType, "testcase");
  }
  const Value* criteria = kwargs.find("criteria");
  set(kCriteria, criteria ? *criteria : Value(""));
}

void ScriptOrvHandler::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"name", kOptional, kText}, {"criteria", kOptional, kText}, {"type", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {kName, kCriteria});
  if (const Value* type = kwargs.find("type")) set_type(*type);
}

void ScriptOrvHandler::set_type(const Value& type) {
  if (type.is_text() && (type.as_text() == "testcase" || type.as_text() == "section")) {
    set(kType, type);
    return;
  }
  log_.error(kBadType, type);
  throw InvalidOptionError();
}

const std::vector<Name>* ScriptOrvHandler::children_list() const {
  static const std::vector<Name> children{kName, kType, kCriteria};
  return &children;
}

}  // namespace ostrel

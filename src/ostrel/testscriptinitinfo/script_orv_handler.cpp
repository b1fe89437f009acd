/*
 * Holds a handler's name, type and criteria and lets only two types in. The constructor and
 * set_args both pass a given type through set_type, which stores it or logs and throws, while name
 * and criteria are not limited to fixed values.
 */
#include "ostrel/testscriptinitinfo/script_orv_handler.hpp"

#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
constexpr const char* kBadType =
    "type of orvhandler in a testscript should be testcase or section. %s is not a valid value";
}  // namespace

ScriptOrvHandler::ScriptOrvHandler(const Mapping& kwargs)
    : OstrelNode("orvhandler"), log_(get_logger(kLoggerName)) {
  const Value* name = kwargs.find("name");
  set(field::name, name ? *name : Value(""));
  if (const Value* type = kwargs.find("type")) {
    // A throw here ends the construction, so no handler with a refused type comes to exist.
    set_type(*type);
  } else {
    set(field::type, "testcase");
  }
  const Value* criteria = kwargs.find("criteria");
  set(field::criteria, criteria ? *criteria : Value(""));
}

void ScriptOrvHandler::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"name", kOptional, kText}, {"criteria", kOptional, kText}, {"type", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::name, field::criteria});
  if (const Value* type = kwargs.find("type")) set_type(*type);
}

void ScriptOrvHandler::set_type(const Value& type) {
  // The match is exact: "section" passes, while "Section" and nil do not.
  if (type.is_text() && (type.as_text() == "testcase" || type.as_text() == "section")) {
    set(field::type, type);
    return;
  }
  // The log line carries the refused value, as the exception is thrown without it.
  log_.error(kBadType, type);
  throw InvalidOptionError();
}

const std::vector<Name>* ScriptOrvHandler::children_list() const {
  static const std::vector<Name> children{field::name, field::type, field::criteria};
  return &children;
}

}  // namespace ostrel

#include "ostrel/testsuite/suite_halt.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

SuiteHalt::SuiteHalt() : OstrelNode("abort") {
  set(field::time, "");
  set(field::type, "");
}

void SuiteHalt::set_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"time", kOptional, kText},
      {"type", kOptional, kText},
  };
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::type, field::time});
}

}  // namespace ostrel

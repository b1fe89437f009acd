#include "ostrel/testsuite/suite_halt.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const Name kTime{"time"};
const Name kType{"type"};
}  // namespace

SuiteHalt::SuiteHalt() : OstrelNode("abort") {
  set(kTime, "");
  set(kType, "");
}

void SuiteHalt::set_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"time", kOptional, kText},
      {"type", kOptional, kText},
  };
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {kType, kTime});
}

}  // namespace ostrel

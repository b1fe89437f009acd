#include "ostrel/initinfo/id/id_vantry.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const Name kCase{"case"};
const Name kConfig{"config"};
}  // namespace

IdVantry::IdVantry() : OstrelNode("vantry") {
  set(kCase, nullptr);
  set(kConfig, nullptr);
}

void IdVantry::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"case", kOptional, kText}, {"config", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {kCase, kConfig});
}

}  // namespace ostrel

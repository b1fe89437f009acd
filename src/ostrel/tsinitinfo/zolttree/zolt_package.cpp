#include "ostrel/tsinitinfo/zolttree/zolt_package.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const Name kName{"name"};
const Name kVersion{"version"};
}  // namespace

ZoltPackage::ZoltPackage(const Mapping& kwargs) : OstrelNode("package") {
  set(kName, nullptr);
  set(kVersion, nullptr);
  store_present(kwargs, {kName, kVersion});
}

void ZoltPackage::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"name", kOptional, kText}, {"version", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {kName, kVersion});
}

}  // namespace ostrel

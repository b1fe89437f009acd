/*
 * Keeps a package's name and version, nil until given. The constructor stores what it gets, while
 * set_args validates first, so a throw leaves both fields as they were.
 */
#include "ostrel/tsinitinfo/zolttree/zolt_package.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

ZoltPackage::ZoltPackage(const Mapping& kwargs) : OstrelNode("package") {
  set(field::name, nullptr);
  set(field::version, nullptr);
  store_present(kwargs, {field::name, field::version});
}

void ZoltPackage::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"name", kOptional, kText}, {"version", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::name, field::version});
}

}  // namespace ostrel

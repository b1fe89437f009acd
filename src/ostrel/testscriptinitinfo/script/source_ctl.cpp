#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const Name kRoot{"root"};
const Name kRepository{"repository"};
}  // namespace

SourceCtl::SourceCtl(const Mapping& kwargs) : OstrelNode("sourcectl") {
  set(kRoot, "");
  set(kRepository, "");
  store_present(kwargs, {kRoot, kRepository});
}

void SourceCtl::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"root", kOptional, kText}, {"repository", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {kRoot, kRepository});
}

}  // namespace ostrel

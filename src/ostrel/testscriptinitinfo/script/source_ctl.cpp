/*
 * Keeps two texts, root and repository, with a check separate from the store so that an owning
 * record can run it first.
 */
#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

SourceCtl::SourceCtl(const Mapping& kwargs) : OstrelNode("sourcectl") {
  set(field::root, "");
  set(field::repository, "");
  // An argument not given leaves the empty text set above.
  store_present(kwargs, {field::root, field::repository});
}

void SourceCtl::check_args(const Mapping& kwargs) {
  static const ArgRules rules{{"root", kOptional, kText}, {"repository", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
}

void SourceCtl::store_args(const Mapping& kwargs) {
  store_present(kwargs, {field::root, field::repository});
}

}  // namespace ostrel

#include "ostrel/vantry/vantry_post.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const Name kStatus{"status"};
const Name kCmd{"cmd"};
const Name kError{"error"};
}  // namespace

VantryPost::VantryPost(const Mapping& kwargs) : OstrelNode("post") {
  set(kStatus, "");
  set(kCmd, "");
  set(kError, nullptr);
  store_present(kwargs, {kStatus, kCmd, kError});
}

void VantryPost::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"status", kOptional, kText}, {"cmd", kOptional, kText}, {"error", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {kStatus, kCmd, kError});
}

}  // namespace ostrel

/*
 * The record starts with defaults and then takes the given fields. Construction stores without
 * checking, while set_args runs check_args first, so a throw leaves the old values in place.
 */
#include "ostrel/vantry/vantry_post.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

VantryPost::VantryPost(const Mapping& kwargs) : OstrelNode("post") {
  set(field::status, "");
  set(field::cmd, "");
  set(field::error, nullptr);
  store_present(kwargs, {field::status, field::cmd, field::error});
}

void VantryPost::set_args(const Mapping& kwargs) {
  check_args(kwargs);
  store_present(kwargs, {field::status, field::cmd, field::error});
}

void VantryPost::check_args(const Mapping& kwargs) {
  // The rules are built once, on the first call, and then reused.
  static const ArgRules rules{{"status", kOptional, kText}, {"cmd", kOptional, kText}, {"error", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
}

}  // namespace ostrel

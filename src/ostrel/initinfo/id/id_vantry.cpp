/*
 * Keeps two optional texts, nil at first, and splits setting them into check and store so that an
 * owner can check a whole request before storing any part.
 */
#include "ostrel/initinfo/id/id_vantry.hpp"

#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

IdVantry::IdVantry() : OstrelNode("vantry") {
  set(field::case_, nullptr);
  set(field::config, nullptr);
}

void IdVantry::check_args(const Mapping& kwargs) {
  static const ArgRules rules{{"case", kOptional, kText}, {"config", kOptional, kText}};
  ArgChecker::validate(rules, kwargs);
}

void IdVantry::store_args(const Mapping& kwargs) {
  store_present(kwargs, {field::case_, field::config});
}

}  // namespace ostrel

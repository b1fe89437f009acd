/*
 * Holds two switches that start as nil, meaning unset. The constructor and the request path check
 * separately and raise different errors.
 */
#include "ostrel/tsinitinfo/params/report/pilo.hpp"

#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

Pilo::Pilo(const Mapping& kwargs) : OstrelNode("pilo") {
  set(field::alignment, nullptr);
  set(field::traceback, nullptr);
  for (Name name : {field::alignment, field::traceback}) {
    const Value* v = kwargs.find(name.str());
    if (!v) continue;
    // Nil is refused here too, whereas check_args lets it pass, because ArgChecker skips nil
    // values.
    if (!v->is_bool()) throw InvalidOptionError();
    set(name, *v);
  }
}

void Pilo::check_args(const Mapping& kwargs) {
  static const ArgRules rules{{"alignment", kOptional, kBool}, {"traceback", kOptional, kBool}};
  ArgChecker::validate(rules, kwargs);
}

void Pilo::store_args(const Mapping& kwargs) {
  store_present(kwargs, {field::alignment, field::traceback});
}

}  // namespace ostrel

/*
 * Builds a clean node already filled with default children and times, so its fields are set before
 * any arguments arrive. CleanInit starts with an empty pargs, and set_args can replace its
 * defaults later.
 */
#include "ostrel/clean.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/testscriptinitinfo/script/script.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

CleanInit::CleanInit() : OstrelNode("initinfo") {
  set(field::script, std::make_shared<Script>());
  set(field::pargs, "");
}

void CleanInit::set_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"script", kOptional, kText},
      {"pargs", kOptional, kText},
  };
  // Runs before the store, so arguments it rejects by throwing change no field.
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::script, field::pargs});
}

Clean::Clean(Name tag) : OstrelNode(tag) {
  // The clock is read twice in a row, so runtime starts as the tiny gap between the readings.
  DateTime start = now_local();
  DateTime stop = now_local();
  auto initinfo = std::make_shared<CleanInit>();
  auto runinfo = std::make_shared<RunInfo>();
  auto result = std::make_shared<Result>();
  set(field::starttime, start);
  set(field::initinfo, std::move(initinfo));
  set(field::runinfo, std::move(runinfo));
  set(field::stoptime, stop);
  set(field::runtime, stop - start);
  set(field::result, std::move(result));
}

}  // namespace ostrel

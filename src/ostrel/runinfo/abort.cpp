#include "ostrel/runinfo/abort.hpp"

#include "ostrel/core/datetime.hpp"

namespace ostrel {

namespace {
const Name kCondition{"condition"};
const Name kAbortfile{"abortfile"};
}  // namespace

Abort::Abort(const Mapping& kwargs) : OstrelNode("abort") {
  set(field::starttime, now_local());
  const Value* condition = kwargs.find("condition");
  set(kCondition, condition ? *condition : Value(""));
  const Value* abortfile = kwargs.find("abortfile");
  set(kAbortfile, abortfile ? *abortfile : Value(""));
}

void Abort::set_args(const Mapping& kwargs) {
  store_present(kwargs, {kCondition, kAbortfile});
  if (!isstarted()) start();
}

}  // namespace ostrel

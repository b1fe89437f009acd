/*
 * Records an abort with its condition, file text and start time; construction fills in defaults,
 * and set_args then takes the request's values.
 */
#include "ostrel/runinfo/abort.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

Abort::Abort(const Mapping& kwargs) : OstrelNode("abort") {
  set(field::starttime, now_local());
  const Value* condition = kwargs.find("condition");
  set(field::condition, condition ? *condition : Value(""));
  const Value* abortfile = kwargs.find("abortfile");
  set(field::abortfile, abortfile ? *abortfile : Value(""));
}

void Abort::set_args(const Mapping& kwargs) {
  store_texts(*this, kwargs, {field::condition, field::abortfile});
  // A later call replaces the texts but keeps the first start time.
  if (!isstarted()) start();
}

}  // namespace ostrel

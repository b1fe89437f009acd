/*
 * Builds a record of the local time at construction and the given abortfile.
 */
#include "ostrel/testscript/script_halt.hpp"

#include "ostrel/core/datetime.hpp"

namespace ostrel {

ScriptHalt::ScriptHalt(const Value& abortfile) : OstrelNode("abort") {
  set(field::time, now_local());
  set(field::abortfile, abortfile);
}

}  // namespace ostrel

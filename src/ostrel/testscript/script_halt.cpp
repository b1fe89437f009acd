#include "ostrel/testscript/script_halt.hpp"

#include "ostrel/core/datetime.hpp"

namespace ostrel {

ScriptHalt::ScriptHalt(const Value& abortfile) : OstrelNode("abort") {
  set("time", now_local());
  set("abortfile", abortfile);
}

}  // namespace ostrel

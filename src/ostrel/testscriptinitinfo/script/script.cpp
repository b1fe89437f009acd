#include "ostrel/testscriptinitinfo/script/script.hpp"

namespace ostrel {

Script::Script() : OstrelNode("script") {
  set("name", "");
  set("path", "");
  set("version", "");
}

void Script::set_args(const Mapping& kwargs) { store_present(kwargs, {"name", "path", "version"}); }

}  // namespace ostrel

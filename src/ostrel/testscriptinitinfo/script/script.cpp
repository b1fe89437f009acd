#include "ostrel/testscriptinitinfo/script/script.hpp"

#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"

namespace ostrel {

Script::Script() : OstrelNode("script") {
  set("name", "");
  set("path", "");
  set("version", "");
  set("sourcectl", std::make_shared<SourceCtl>());
}

void Script::set_args(const Mapping& kwargs) { store_present(kwargs, {"name", "path", "version"}); }

}  // namespace ostrel

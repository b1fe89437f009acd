#include "ostrel/testscriptinitinfo/script/script.hpp"

#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"

namespace ostrel {

Script::Script() : OstrelNode("script") {
  set(field::name, "");
  set(field::path, "");
  set(field::version, "");
  set(field::sourcectl, std::make_shared<SourceCtl>());
}

void Script::set_args(const Mapping& kwargs) { store_present(kwargs, {field::name, field::path, field::version}); }

}  // namespace ostrel

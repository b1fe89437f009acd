#include "ostrel/testscript/script_section.hpp"

namespace ostrel {

ScriptSection::ScriptSection(const std::string& tag) : OstrelNode("section") {
  for (const char* known : {"setup", "cleanup", "section", "commonSetup", "commonVerify", "commonCleanup", "commonModify"})
    if (tag == known) set_tag(known);
  set("name", tag);
}

void ScriptSection::set_args(const Mapping& kwargs) {
  if (get_tag() == Name("section")) store_present(kwargs, {"name"});
}

}  // namespace ostrel

#include "ostrel/testscriptinitinfo/script/script.hpp"

#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"
#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

Script::Script() : OstrelNode("script") {
  set(field::name, "");
  set(field::path, "");
  set(field::version, "");
  set(field::sourcectl, std::make_shared<SourceCtl>());
}

void Script::check_args(const Mapping& kwargs) {
  if (const Mapping* sourcectl = kwargs.find_mapping("sourcectl")) SourceCtl::check_args(*sourcectl);
}

void Script::set_args(const Mapping& kwargs) {
  check_args(kwargs);
  store_texts(*this, kwargs, {field::name, field::path, field::version});
  if (const Mapping* sourcectl = struct_member(*this, kwargs, "sourcectl"))
    node<SourceCtl>(field::sourcectl)->set_args(*sourcectl);
}

}  // namespace ostrel

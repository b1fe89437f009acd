#include "ostrel/testscriptinitinfo/script/script.hpp"

#include "ostrel/testscriptinitinfo/script/source_ctl.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

Script::Script() : OstrelNode("script") {
  set(field::name, "");
  set(field::path, "");
  set(field::version, "");
  set(field::sourcectl, std::make_shared<SourceCtl>());
}

void Script::check_args(const Mapping& kwargs) {
  static const ArgRules rules{{"sourcectl", kOptional, kDict}};
  ArgChecker::validate(rules, kwargs);
  if (const Value* sourcectl = kwargs.find("sourcectl"); sourcectl && sourcectl->is_map())
    SourceCtl::check_args(sourcectl->as_map());
}

void Script::set_args(const Mapping& kwargs) {
  check_args(kwargs);
  store_present(kwargs, {field::name, field::path, field::version});
  if (const Value* sourcectl = kwargs.find("sourcectl"); sourcectl && sourcectl->is_map())
    node<SourceCtl>(field::sourcectl)->set_args(sourcectl->as_map());
}

}  // namespace ostrel

/*
 * Sets up the script record and splits an update into a check and a store, so that nothing is
 * stored before the nested sourcectl has been checked too.
 */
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

namespace {
// The entry pairs the member's check with its store; a further nested record would need both.
const NestedRecord<Script> kNested[] = {
    {"sourcectl", SourceCtl::check_args, [](Script& s, const Mapping& m) { s.sourcectl().store_args(m); }},
};
}  // namespace

void Script::check_args(const Mapping& kwargs) { check_nested(kwargs, kNested); }

void Script::store_args(const Mapping& kwargs) {
  store_texts(*this, kwargs, {field::name, field::path, field::version});
  store_nested(*this, kwargs, kNested);
}

}  // namespace ostrel

/*
 * Builds the suite's record with empty texts and its three child records, then fills it from a
 * request. Checking covers the nested structs alone, as the members kept here are converted or
 * left out, not refused. Storing overwrites the texts but adds to the host list.
 */
#include "ostrel/tsinitinfo/ts_init_info.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

TsInitInfo::TsInitInfo() : OstrelNode("initinfo") {
  for (const char* name : {"name", "jobid", "submitter", "image", "release", "testbed"}) set(name, "");
  set(field::hosts, std::make_shared<PlainList>("host"));
  set(field::params, std::make_shared<Params>());
  set(field::zolt, std::make_shared<ZoltTree>());
}

namespace {
// zolt has no check because its set_args only stores texts or warns.
const NestedRecord<TsInitInfo> kNested[] = {
    {"params", Params::check_args, [](TsInitInfo& info, const Mapping& m) { info.params().store_args(m); }},
    {"zolt", nullptr, [](TsInitInfo& info, const Mapping& m) { info.zolt().set_args(m); }},
};
}  // namespace

void TsInitInfo::check_args(const Mapping& kwargs) { check_nested(kwargs, kNested); }

void TsInitInfo::store_args(const Mapping& kwargs) {
  store_texts(*this, kwargs,
              {field::name, field::jobid, field::submitter, field::image, field::release, field::testbed});
  // Hosts are appended, never replaced: hosts [a, b] with host c gives a, b, c, and storing the
  // same request again gives six entries.
  if (const Value* hosts = kwargs.find("hosts")) {
    if (hosts->is_list()) {
      for (const Value& h : hosts->as_list()) this->hosts().append(plain_text(h));
    } else if (!hosts->is_nil()) {
      this->hosts().append(plain_text(*hosts));
    }
  }
  if (const Value* host = single_or_leave_out(*this, kwargs, "host"); host && !host->is_nil())
    hosts().append(plain_text(*host));
  store_nested(*this, kwargs, kNested);
}

}  // namespace ostrel

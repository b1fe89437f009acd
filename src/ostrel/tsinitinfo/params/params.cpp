#include "ostrel/tsinitinfo/params/params.hpp"

#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

Params::Params() : OstrelNode("params") {
  set(field::rerun, false);
  set(field::uniquetid, false);
  set(field::cli, "");
  set(field::report, std::make_shared<ReportParams>());
  set(field::max, std::make_shared<MaxCount>());
}

namespace {
const NestedRecord<Params> kNested[] = {
    {"report", ReportParams::check_args, [](Params& p, const Mapping& m) { p.report().store_args(m); }},
    {"max", MaxCount::check_args, [](Params& p, const Mapping& m) { p.max().store_args(m); }},
};
}  // namespace

// The members of the two records come directly in the struct or in a struct of their own.
void Params::check_args(const Mapping& kwargs) {
  ReportParams::check_args(kwargs);
  MaxCount::check_args(kwargs);
  check_nested(kwargs, kNested);
}

void Params::store_args(const Mapping& kwargs) {
  store_switches(*this, kwargs, {field::rerun, field::uniquetid});
  store_texts(*this, kwargs, {field::cli});
  report().store_args(kwargs);
  max().store_args(kwargs);
  store_nested(*this, kwargs, kNested);
}

}  // namespace ostrel

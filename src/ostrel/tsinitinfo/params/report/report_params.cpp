/*
 * Sets the defaults of the report switches and routes a request to them and to the nested Pilo
 * record. check_args must run first, since store_args goes straight to the nested store.
 */
#include "ostrel/tsinitinfo/params/report/report_params.hpp"

#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

ReportParams::ReportParams() : OstrelNode("report") {
  set(field::sort, false);
  set(field::outofrange, false);
  set(field::uniquesuites, false);
  set(field::count_common_result_summary, true);
  set(field::pilo, std::make_shared<Pilo>());
}

namespace {
const NestedRecord<ReportParams> kNested[] = {
    {"pilo", Pilo::check_args, [](ReportParams& r, const Mapping& m) { r.pilo().store_args(m); }},
};
}  // namespace

// Only pilo can refuse a request; a switch of a wrong kind is dropped with a warning while
// storing, so it needs no check here.
void ReportParams::check_args(const Mapping& kwargs) { check_nested(kwargs, kNested); }

void ReportParams::store_args(const Mapping& kwargs) {
  store_switches(*this, kwargs,
                 {field::sort, field::outofrange, field::uniquesuites, field::count_common_result_summary});
  store_nested(*this, kwargs, kNested);
}

}  // namespace ostrel

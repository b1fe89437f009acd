// The report-option requests: switches and limits stored in the current suite's
// parameters. They look at no client and no context. All are traced.
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

// The three helpers narrow from the suite's parameters to its report record and then to that
// record's pilo record. Each hands back a reference, so a set through it changes the stored record
// and not a copy.
Params& params_of(const Ostrel& root) { return root.testsuite().initinfo().params(); }
ReportParams& report_of(const Ostrel& root) { return params_of(root).report(); }
Pilo& pilo_of(const Ostrel& root) { return report_of(root).pilo(); }

// Both limits are optional, so a struct may name one, both or neither.
const ArgRules kMaxRules{{"errors", kOptional, kInt}, {"jobs", kOptional, kInt}};

}  // namespace

// The method's name is also its trace name. enable_sort, for example, becomes
// report_of(*state_.ostrel).set("sort", true). The record is looked up inside the traced call, on
// each request, and the argument goes to the trace without being read here.
#define OSTREL_OPTION_REQUEST(request, record, field, value)  \
  Value ReportServer::request(const Value& ignored) {         \
    return traced_request(*this, #request, ignored, [&] {     \
      record(*state_.ostrel).set(field, value);               \
      return Value();                                         \
    });                                                       \
  }

OSTREL_OPTION_REQUEST(enable_rerun, params_of, "rerun", true)
OSTREL_OPTION_REQUEST(disable_rerun, params_of, "rerun", false)
OSTREL_OPTION_REQUEST(enable_uniquetid, params_of, "uniquetid", true)
OSTREL_OPTION_REQUEST(disable_uniquetid, params_of, "uniquetid", false)
OSTREL_OPTION_REQUEST(enable_sort, report_of, "sort", true)
OSTREL_OPTION_REQUEST(disable_sort, report_of, "sort", false)
OSTREL_OPTION_REQUEST(enable_outofrange, report_of, "outofrange", true)
OSTREL_OPTION_REQUEST(disable_outofrange, report_of, "outofrange", false)
OSTREL_OPTION_REQUEST(enable_uniquesuites, report_of, "uniquesuites", true)
OSTREL_OPTION_REQUEST(disable_uniquesuites, report_of, "uniquesuites", false)
OSTREL_OPTION_REQUEST(enable_alignment, pilo_of, "alignment", true)
OSTREL_OPTION_REQUEST(disable_alignment, pilo_of, "alignment", false)
OSTREL_OPTION_REQUEST(enable_traceback, pilo_of, "traceback", true)
OSTREL_OPTION_REQUEST(disable_traceback, pilo_of, "traceback", false)
OSTREL_OPTION_REQUEST(disable_count_common_result_summary, report_of, "count_common_result_summary", false)

#undef OSTREL_OPTION_REQUEST

Value ReportServer::set_max(const Value& request) {
  return traced_request(*this, "set_max", request, [&] {
    const Mapping& args = request.as_map();
    // This runs before the first set, so arguments it rejects by throwing leave both limits as
    // they were.
    ArgChecker::validate(kMaxRules, args);
    MaxCount& max = params_of(*state_.ostrel).max();
    // A missing key keeps its limit: {"jobs": 4} sets jobs to 4 and leaves errors alone.
    if (const Value* errors = args.find("errors")) max.set(field::errors, *errors);
    if (const Value* jobs = args.find("jobs")) max.set(field::jobs, *jobs);
    return Value();
  });
}

}  // namespace ostrel

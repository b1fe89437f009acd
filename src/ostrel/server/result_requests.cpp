// set_result: stores a result on the caller's current context and counts it into the
// summaries of the owning test script and of the test suite.
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/results/result_counter.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

bool lower_equals(Name tag, std::string_view word) { return lower_case(tag.str()) == word; }

OstrelNode* parent_of(const OstrelNode* e) { return e ? e->get_parent() : nullptr; }

// The element's summary; AttributeError for an element that keeps none.
Summary& summary_of(const OstrelNode& e) {
  const Value* summary = e.find(field::summary);
  Summary* counters = summary ? summary->node_as<Summary>() : nullptr;
  if (!counters) throw no_attribute(e._get_type_as_str(), "summary");
  return *counters;
}

// The members of the request's result, as the result element and the counting read them.
const Mapping& result_mapping(const Mapping& args) {
  const Value* result = args.find("result");
  if (!result) throw KeyError("result");
  return Result::members_of(*result);
}

}  // namespace

Value ReportServer::set_result(const Value& request) {
  return traced_request(*this, "set_result", request, [&]() -> Value {
    Value args = request;
    ArgChecker::validate(client_rules(), args.as_map());
    if (Value* result = args.as_map().find("result"); result && result->is_map()) {
      Value* value = result->as_map().find("value");
      if (value && value->is_text()) *value = lower_case(value->as_text());
    }

    const Mapping& members = args.as_map();
    NodePtr ctx = state_.current_context(*members.find("clienthost"), *members.find("pid"));
    if (Result* stored = ctx ? ctx->node<Result>(field::result) : nullptr) stored->set_args(result_mapping(members));
    if (!ctx) throw no_attribute("NoneType", "tag");

    // Which script and suite count the context's result: the first row that matches decides.
    const ReportParams& report = state_.ostrel->testsuite().initinfo().params().report();
    const bool common_counted = report.get(field::count_common_result_summary).truthy();
    const Name tag = ctx->get_tag();
    // Of the common sections, all but the modify section count.
    const bool common = common_counted && (tag.is(section_tag::kCommonSetup) || tag.is(section_tag::kCommonVerify) ||
                                           tag.is(section_tag::kCommonCleanup));
    OstrelNode* script = nullptr;
    OstrelNode* suite = nullptr;
    if (common || dynamic_cast<CaseResult*>(ctx.get())) {
      script = ctx->get_parent();
      suite = parent_of(parent_of(script));
    } else if (tag == "subtest") {
      script = parent_of(ctx->get_parent());
      suite = parent_of(parent_of(script));
    } else if (lower_equals(tag, "testscript")) {
      script = ctx.get();
      suite = parent_of(parent_of(script));
    } else if (state_.unittest && lower_equals(tag, "section")) {
      script = parent_of(ctx->get_parent());
      suite = parent_of(parent_of(script));
    }
    if (!script || !suite) return nullptr;

    const Mapping& result = result_mapping(members);
    const Value* value = result.find("value");
    if (!value) throw KeyError("value");
    if (!value->is_text()) return nullptr;
    for (std::string_view word : results::ResultCounter::kCounters) {
      if (value->as_text() != word) continue;
      Summary& of_script = summary_of(*script);
      Summary& of_suite = summary_of(*suite);
      // Both counters grow, or neither does.
      of_script.check_increment(word);
      of_suite.check_increment(word);
      of_script.increment(word);
      of_suite.increment(word);
    }
    return nullptr;
  });
}

}  // namespace ostrel

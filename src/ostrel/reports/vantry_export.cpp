/*
 * Turns a job's report tree into Vantry records. vantry_results fills the global record from the
 * suite, walks the test scripts and calls vantry_resultrecord for every subtest and testcase, then
 * fills the summary record from the suite's counters. vantry_resultrecord can also be called for a
 * single element; it finds the test script through the parent links, so the element must be linked
 * into its tree. Diagnostic texts are gathered from the sections and their nested steps into one
 * text per record.
 */
#include "ostrel/reports/vantry_export.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/node_name.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/reports/job_view.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

// "2024-03-05 14:07:09"
std::string result_time(const Value& t) { return format_datetime(t.as_datetime(), "%Y-%m-%d %H:%M:%S"); }

// "Mar-05-24 14:07:09"
std::string summary_time(const Value& t) {
  // Fixed English names, so the text does not depend on the locale; months count from 1, hence the
  // index month - 1.
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime c = civil(t.as_datetime());
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", kMonths[c.month - 1], c.day, c.year % 100, c.hour, c.minute,
                     c.second);
}

// The diagnostic texts of an element's run information, in order.
void append_diags(const OstrelNode& item, std::vector<std::string>& out) {
  // An element without run information or without a diags list adds nothing and is no error.
  const auto* runinfo = item.node<OstrelNode>(field::runinfo);
  const auto* diags = runinfo ? runinfo->node<PlainList>(field::diags) : nullptr;
  if (diags) out.insert(out.end(), diags->items.begin(), diags->items.end());
}

// The texts of the steps nested in item, in post-order: a step's own texts after those
// of the steps inside it; the file carries any depth.
void append_step_diags(const OstrelNode& item, std::vector<std::string>& out) {
  // Working in leave instead of enter is what gives the post-order: with step B inside step A, B
  // is left first and its texts come first. The default StepWalk sets no level limit and fails on
  // a member that holds no element.
  job_view::walk_steps(
      item, job_view::StepWalk{}, [](const OstrelNode&, size_t) {},
      [&](const OstrelNode& step, size_t) { append_diags(step, out); });
}

// The id as text; "None" where it holds none.
std::string id_text(const OstrelNode& test) {
  const Value* id = job_view::id_of(test);
  return plain_text(id ? *id : Value());
}

// Only builds the error; the callers throw it. The text names the offending element or value.
TypeError not_a_test(const std::string& text) {
  return TypeError("a Vantry result record is made of a testcase or a subtest, not " + text);
}

// A testcase gives its own id. A subtest "sub1" of testcase "tc1" gives "tc1.sub1", and with
// variance "x" it gives "tc1.sub1(x)". An id record without a name contributes "None".
std::string record_id(const OstrelNode& test) {
  if (dynamic_cast<const CaseResult*>(&test)) return id_text(test);
  // Sorts out elements of other types before the parent is read.
  if (!dynamic_cast<const SubCaseResult*>(&test)) throw not_a_test(test.str());
  const OstrelNode* testcase = test.get_parent();
  if (!testcase) throw no_attribute("NoneType", "initinfo");
  std::string id = id_text(*testcase) + "." + id_text(test);
  const Value& variance = element_field(&element_field(&test, field::initinfo), field::id).get(field::variance);
  if (variance.truthy()) id += "(" + plain_text(variance) + ")";
  return id;
}

}  // namespace

// Reads the element, its init information and its script's record into one flat map. record_id
// comes first, so an element that is neither testcase nor subtest fails with its TypeError before
// another field is read.
vantry::ResultRecord vantry_resultrecord(const OstrelNode& test) {
  std::string id = record_id(test);
  const OstrelNode& info = element_field(&test, field::initinfo);
  // A testcase's parent is its test script, a subtest's parent its testcase.
  const OstrelNode* script = test.get_parent();
  // One step up is enough for a testcase; a subtest needs a second one, taken when the first
  // parent is no TestScript.
  if (script && !dynamic_cast<const TestScript*>(script)) script = script->get_parent();
  const OstrelNode& script_record = element_field(&element_field(script, field::initinfo), field::script);

  std::vector<std::string> diags;
  for (const Value& section : test.get(field::sections).as_list()) {
    // The nested steps' texts go in before the section's own, which carries the post-order of the
    // steps on to the section.
    append_step_diags(element_as<OstrelNode>(section), diags);
    append_diags(element_as<OstrelNode>(section), diags);
  }
  std::string diag;
  // The line break goes between texts, not after the last: "a" and "b" give "a\nb", and no texts
  // give the empty text.
  for (size_t i = 0; i < diags.size(); ++i) diag += (i ? "\n" : "") + diags[i];

  // An empty or otherwise falsy value goes out as the empty text, whatever its type.
  const Value& pargs = info.get(field::pargs);
  // A result that is no text fails as reading it as text does (TypeError).
  vantry::ResultRecord record(Mapping{
      {"descr", info.get(field::description)},
      {"id", std::move(id)},
      {"starttime", result_time(test.get(field::starttime))},
      {"stoptime", result_time(test.get(field::stoptime))},
      {"logfile", element_field(&info, field::logfile).get(field::filepath)},
      {"name", info.get(field::name)},
      {"pargs", pargs.truthy() ? pargs : Value("")},
      {"result", upper_case(result_value_of(test).as_text())},
      {"script", script_record.get(field::path)},
      {"script_version", script_record.get(field::version)},
      {"swversion", info.get(field::swversion)},
      {"hwversion", info.get(field::hwversion)},
      {"fwversion", info.get(field::fwversion)},
      {"tstversion", info.get(field::tstversion)},
      {"diag", std::move(diag)},
  });
  // The element's extra entries are set after the standard members are in place; a value that is
  // no map is passed over.
  if (const Value& extra = test.get(field::vantryextra); extra.is_map())
    for (const auto& [name, value] : extra.as_map()) record.set(name, value);
  return record;
}

// Accepts a loosely typed value: checks that it holds an element, then leaves the check of the
// element's type to the other overload.
vantry::ResultRecord vantry_resultrecord(const Value& test) {
  const auto* node = test.node_as<OstrelNode>();
  if (!node) throw not_a_test(repr(test));
  return vantry_resultrecord(*node);
}

// Nothing is returned until all three parts are built, so a failure in one record gives no partial
// result.
VantryResults vantry_results(const Ostrel& root) {
  const TestSuite& suite = root.testsuite();
  const TsInitInfo& info = suite.initinfo();

  vantry::GlobalRecord global(Mapping{{"test_suite", info.get(field::name)}});
  for (const Value& a : suite.vantry().attributes()) {
    const auto& attribute = element_as<OstrelNode>(a);
    const Value* name = attribute.get_attrs() ? attribute.get_attrs()->find("name") : nullptr;
    // An attribute element without a name is set under the empty name instead of failing.
    global.set(name ? plain_text(*name) : "", attribute.get(field::value));
  }

  std::vector<vantry::ResultRecord> results;
  // "testcases" is only the attribute named in the error for a member that is no test script.
  // Common setups, verifies, modifies and cleanups get no record.
  job_view::for_each_script(suite.jobrun(), "testcases", [&](const TestScript& script) {
    for (const Value& testcase : script.testcases()) {
      const auto& tc = element_as<CaseResult>(testcase);
      // Subtests go in ahead of their testcase; the push after this loop must stay there to keep
      // that order.
      for (const Value& subtest : tc.subtests())
        results.push_back(vantry_resultrecord(element_as<OstrelNode>(subtest)));
      results.push_back(vantry_resultrecord(tc));
    }
  });

  const Summary& counts = suite.summary();
  // The counts come from the suite's summary, not from the records built above. num_scripts adds
  // up seven counters and num_successes two: with 3 passed, 1 passx, 2 failed and the rest zero
  // they are 6 and 4. Blocked cases are given as num_never_ran and errored ones as num_crashes,
  // while pauses and reloads are fixed at 0.
  vantry::SummaryRecord summary(Mapping{
      {"zolt_user", info.get(field::submitter)},
      {"zolt_version", info.zolt().get(field::version)},
      {"cli_arguments", info.params().get(field::cli)},
      {"test_bed", info.get(field::testbed)},
      {"suite_file_name", info.get(field::jobid)},
      {"submitter", info.get(field::submitter)},
      {"test_host", node_name()},
      {"arch_file", suite.get(field::archivefile)},
      {"start_time", summary_time(suite.get(field::starttime))},
      {"num_scripts",
       counts.sum("num_scripts", {"passed", "passx", "aborted", "errored", "skipped", "failed", "blocked"})},
      {"num_successes", counts.sum("num_successes", {"passed", "passx"})},
      {"num_failures", counts.get(field::failed)},
      {"num_aborted", counts.get(field::aborted)},
      {"num_never_ran", counts.get(field::blocked)},
      {"num_crashes", counts.get(field::errored)},
      {"num_pauses", 0},
      {"num_reloads", 0},
      {"num_skipped", counts.get(field::skipped)},
      {"end_time", summary_time(suite.get(field::stoptime))},
  });
  return {std::move(global), std::move(results), std::move(summary)};
}

}  // namespace ostrel

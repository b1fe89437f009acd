#include "ostrel/logview/log_pages.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/logview/log_slice.hpp"
#include "ostrel/logview/page_template.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/toplevel/field_names.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

namespace {

constexpr int64_t kLineHeight = 14;

// The version fields of a testcase's init information that the page shows, in order.
Mapping version_mapping(const OstrelNode& initinfo) {
  static const std::array<std::pair<const char*, const char*>, 4> kVersions{{{"swversion", "swversion"},
                                                                             {"hwversion", "hwversion"},
                                                                             {"fwversion", "fwversion"},
                                                                             {"tstwversion", "tstversion"}}};
  Mapping versions;
  for (const auto& [key, field] : kVersions) {
    const Value* v = initinfo.find(field);
    if (!v || v->is_nil() || (v->is_text() && (v->as_text() == "none" || v->as_text() == "None"))) continue;
    versions.set(key, *v);
  }
  return versions;
}

Mapping section_entry(const NodePtr& section) {
  std::string slice = read_log_slice(*section);
  const int64_t lines = std::count(slice.begin(), slice.end(), '\n');
  Mapping logs{{"data", std::move(slice)}, {"height", (lines + 2) * kLineHeight}};
  return Mapping{
      {"data", section}, {"result", element_field(section.get(), field::result).get(field::value)}, {"logs", std::move(logs)}};
}

// The entry of a common section or testcase, with its sections and their log slices.
Mapping test_entry(const NodePtr& test) {
  const Value& name = test->get("name");
  Mapping entry{{"name", name},
                {"id", name},
                {"result", element_field(test.get(), field::result).get(field::value)},
                {"runtime", test->get(field::runtime)},
                {"initinfo", nullptr},
                {"sections", List{}}};
  if (const Value* initinfo = test->find(field::initinfo)) {
    entry.set("initinfo", *initinfo);
    const OstrelNode& info = element_field(test.get(), field::initinfo);
    entry.set("id", element_field(&info, field::id).get(field::idtypevalue));
    entry.set("metadata", version_mapping(info));
  }
  const Value id = *entry.find("id");
  entry.set("display_name", name == id ? name : Value(plain_text(id) + ": " + plain_text(name)));

  const Value* sections = test->find(field::sections);
  if (!sections) sections = test->find(field::sharedsubsections);
  if (sections) {
    List& out = entry["sections"].as_list();
    for (const Value& section : sections->as_list()) out.push_back(section_entry(section.as_node()));
  }
  return entry;
}

Mapping script_entry(const NodePtr& script) {
  const OstrelNode& initinfo = element_field(script.get(), field::initinfo);
  List tests;
  for (const char* list : {"commonSetup", "testcases", "commonCleanup"})
    for (const Value& test : script->get(list).as_list()) tests.push_back(test_entry(test.as_node()));
  return Mapping{{"name", element_field(&initinfo, field::script).get(field::name)},
                 {"id", initinfo.get(field::taskid)},
                 {"runtime", script->get(field::runtime)},
                 {"initinfo", script->get(field::initinfo)},
                 {"testcases", std::move(tests)}};
}

// The stop time moved up to the next whole second when it has a fraction of one.
DateTime end_time(DateTime stop) {
  if (civil(stop).microsecond == 0) return stop;
  return DateTime{truncate_to_second(stop).us + 1'000'000};
}

}  // namespace

results::TestResult get_overall_result(const results::ResultCounter& summary) {
  static const std::array<std::pair<const char*, results::TestResult>, 5> kWorse{{{"failed", results::Failed},
                                                                                  {"errored", results::Errored},
                                                                                  {"aborted", results::Aborted},
                                                                                  {"blocked", results::Blocked},
                                                                                  {"skipped", results::Skipped}}};
  results::TestResult overall = results::Passed;
  for (const auto& [counter, result] : kWorse)
    if (summary.count(counter) != 0) overall += result;
  return overall;
}

Mapping page_info(const NodePtr& context) {
  const OstrelNode& jobrun = element_field(context.get(), field::jobrun);
  List scripts;
  for (const Value& script : jobrun.get(field::testscripts).as_list()) scripts.push_back(script_entry(script.as_node()));

  const auto* summary = dynamic_cast<const results::ResultCounter*>(&element_field(context.get(), field::summary));
  if (!summary) throw AttributeError("the suite's summary has no result counters");
  const DateTime stop = jobrun.get(field::stoptime).as_datetime();
  const int64_t total_pass = summary->count("passed") + summary->count("passx");
  const int64_t total_fail =
      summary->count("failed") + summary->count("errored") + summary->count("aborted") + summary->count("blocked");
  return Mapping{{"testscripts", std::move(scripts)},
                 {"context", context},
                 {"runtime", duration_text(jobrun.get(field::runtime).as_duration())},
                 {"date", format_datetime(stop, "%Y-%m-%d")},
                 {"overall_result", upper_case(get_overall_result(*summary).str())},
                 {"total_pass", total_pass},
                 {"total_fail", total_fail},
                 {"end_time", end_time(stop)}};
}

std::string generate_html(const NodePtr& context) { return render_log_view(page_info(context)); }

}  // namespace ostrel

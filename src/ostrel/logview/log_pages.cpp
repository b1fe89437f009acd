#include "ostrel/logview/log_pages.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "ostrel/core/atomic_file.hpp"
#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/logview/page_entries.hpp"
#include "ostrel/logview/page_template.hpp"
#include "ostrel/logview/page_writer.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/toplevel/field_names.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

namespace {

// The stop time moved up to the next whole second when it has a fraction of one.
DateTime end_time(DateTime stop) {
  if (civil(stop).microsecond == 0) return stop;
  return DateTime{truncate_to_second(stop).us + 1'000'000};
}

// The suite's job run. AttributeError for a context that has none.
const JobRun& jobrun_of(const NodePtr& context) {
  const OstrelNode& jobrun = element_field(context.get(), field::jobrun);
  const auto* run = dynamic_cast<const JobRun*>(&jobrun);
  if (!run) throw no_attribute(jobrun._get_type_as_str(), "testscripts");
  return *run;
}

// Every page value but "testscripts".
Mapping suite_values(const NodePtr& context, const OstrelNode& jobrun) {
  const auto* summary = dynamic_cast<const results::ResultCounter*>(&element_field(context.get(), field::summary));
  if (!summary) throw AttributeError("the suite's summary has no result counters");
  const DateTime stop = jobrun.get(field::stoptime).as_datetime();
  const int64_t total_pass = summary->sum("total_pass", {"passed", "passx"});
  const int64_t total_fail = summary->sum("total_fail", {"failed", "errored", "aborted", "blocked"});
  return Mapping{{"context", context},
                 {"runtime", duration_text(jobrun.get(field::runtime).as_duration())},
                 {"date", format_datetime(stop, "%Y-%m-%d")},
                 {"overall_result", upper_case(get_overall_result(*summary).str())},
                 {"total_pass", total_pass},
                 {"total_fail", total_fail},
                 {"end_time", end_time(stop)}};
}

// Gathers the entries as the page's values: the list of script entries.
class EntryList : public PageEntries {
 public:
  void script(const ScriptEntry& entry) override {
    scripts.push_back(Mapping{{"name", *entry.name},
                              {"id", *entry.id},
                              {"runtime", *entry.runtime},
                              {"initinfo", *entry.initinfo},
                              {"testcases", List{}}});
  }

  void test(TestEntry&& entry) override {
    Mapping test{{"name", *entry.name},
                 {"id", *entry.id},
                 {"result", *entry.result},
                 {"runtime", *entry.runtime},
                 {"initinfo", entry.initinfo ? *entry.initinfo : Value()},
                 {"sections", List{}},
                 {"display_name", std::move(entry.display_name)}};
    if (entry.initinfo) {
      Mapping versions;
      for (size_t i = 0; i < kVersionKeys.size(); ++i)
        if (entry.versions[i]) versions.set(kVersionKeys[i], *entry.versions[i]);
      test.set("metadata", std::move(versions));
    }
    scripts.back().as_map()["testcases"].as_list().push_back(std::move(test));
  }

  void section(SectionEntry&& entry) override {
    SliceBuffers buffers;
    std::string text;
    const int64_t height = log_height(entry.log.read_text(buffers, [&text](std::string_view piece) { text += piece; }));
    Mapping logs{{"data", std::move(text)}, {"height", height}};
    Value& test = scripts.back().as_map()["testcases"].as_list().back();
    test.as_map()["sections"].as_list().push_back(
        Mapping{{"data", *entry.section}, {"result", *entry.result}, {"logs", std::move(logs)}});
  }

  void end_test() override {}
  void end_script() override {}

  List scripts;
};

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
  const JobRun& jobrun = jobrun_of(context);
  EntryList entries;
  walk_page_entries(jobrun, entries);
  Mapping info = suite_values(context, jobrun);
  info.set("testscripts", std::move(entries.scripts));
  return info;
}

namespace {

void discard(std::string_view) {}

// Runs step and gives what it gives; only when it fails are the page's values read (the log
// slices first, each read as the page reads it, then the suite's values), so that their
// failure goes before step's, as when they were read before anything else.
template <class Step>
auto run_with_values_failure_first(const NodePtr& context, Step step) {
  try {
    return step();
  } catch (const PlainError&) {
    const JobRun& jobrun = jobrun_of(context);
    PageWriter nowhere(discard);
    walk_page_entries(jobrun, nowhere);
    suite_values(context, jobrun);
    throw;
  }
}

}  // namespace

void generate_html(const NodePtr& context, const PageOut& out) {
  const JobRun& jobrun = jobrun_of(context);
  std::optional<LogViewTemplate> page;
  run_with_values_failure_first(context, [&] { page.emplace(); });
  std::string html;
  if (!page->leaves_scripts_to_caller()) {
    page->render(page_info(context), html);
    out(html);
    return;
  }
  const Mapping values = run_with_values_failure_first(context, [&] { return suite_values(context, jobrun); });
  page->render(values, html);
  out(html);
  PageWriter writer(out);
  walk_page_entries(jobrun, writer);
  writer.finish();
  html.clear();
  page->render_after_scripts(values, html);
  out(html);
}

std::string generate_html(const NodePtr& context) {
  std::string html;
  generate_html(context, [&html](std::string_view bytes) { html += bytes; });
  return html;
}

void write_html(const NodePtr& context, const std::string& path) {
  bool in_file = true;  // whether a failure now is the file's
  try {
    AtomicFile file(path);
    in_file = false;
    generate_html(context, [&](std::string_view bytes) {
      in_file = true;
      file.write(bytes);
      in_file = false;
    });
    file.commit();
  } catch (const PlainError&) {
    // The page's own failure goes first, as when the page was whole before the file was
    // opened; the file is gone by now.
    if (in_file) generate_html(context, discard);
    throw;
  }
}

}  // namespace ostrel

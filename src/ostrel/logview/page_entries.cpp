/*
 * Walks a job run depth first and hands each script, test and section to the receiver the moment
 * it is built, so the walk itself keeps no list of entries. Entries mostly point at values stored
 * in the tree; a test's display name is built here, and a section's open log slice is moved to the
 * receiver. A failing lookup or receiver ends the walk without the closing end_test and end_script
 * calls.
 */
#include "ostrel/logview/page_entries.hpp"

#include <utility>

#include "ostrel/core/text.hpp"
#include "ostrel/reports/job_view.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

// The version fields of a testcase's init information, in the order of kVersionKeys.
std::array<const Value*, 4> versions(const OstrelNode& initinfo) {
  static const std::array<const char*, 4> kFields{"swversion", "hwversion", "fwversion", "tstversion"};
  std::array<const Value*, 4> shown{};
  for (size_t i = 0; i < kFields.size(); ++i) {
    const Value* v = initinfo.find(kFields[i]);
    // A skipped field leaves its slot nullptr, so indexes still match the keys: with only
    // hwversion set, slot 1 alone is filled. Empty text is kept.
    if (!v || v->is_nil() || (v->is_text() && (v->as_text() == "none" || v->as_text() == "None"))) continue;
    shown[i] = v;
  }
  return shown;
}

SectionEntry section_entry(const NodePtr& section) {
  // The entry stores the address of the caller's NodePtr, not a share in the node.
  LogSlice log(*section);
  return SectionEntry{&section, &result_value_of(*section), std::move(log)};
}

// The entry of a common section or testcase.
TestEntry test_entry(const OstrelNode& test) {
  // Zeroed first, so a common section keeps nullptr for initinfo and all versions.
  TestEntry entry{};
  entry.name = &test.get(field::name);
  entry.id = entry.name;
  entry.result = &result_value_of(test);
  entry.runtime = &test.get(field::runtime);
  if (const Value* initinfo = test.find(field::initinfo)) {
    entry.initinfo = initinfo;
    entry.id = &job_view::tcid_of(test);
    entry.versions = versions(element_field(&test, field::initinfo));
  }
  // Name "login" with id "tc_1" gives "tc_1: login"; a common section's id is its name, so it
  // shows the name alone.
  entry.display_name =
      *entry.name == *entry.id ? *entry.name : Value(plain_text(*entry.id) + ": " + plain_text(*entry.name));
  return entry;
}

ScriptEntry script_entry(const TestScript& script) {
  const TestScriptInitInfo& initinfo = script.initinfo();
  return ScriptEntry{&initinfo.script().get(field::name), &initinfo.get(field::taskid), &script.get(field::runtime),
                     &script.get(field::initinfo)};
}

}  // namespace

void walk_page_entries(const JobRun& jobrun, PageEntries& to) {
  job_view::for_each_script(jobrun, "initinfo", [&](const TestScript& script) {
    to.script(script_entry(script));
    job_view::for_each_case(script, job_view::kOutline, job_view::NonElements::Fail,
                            [&](const OstrelNode& test) {
                              to.test(test_entry(test));
                              // Without a list no section call is made, but end_test still
                              // follows.
                              if (const List* sections = job_view::sections_of(test))
                                for (const Value& section : *sections) to.section(section_entry(section.as_node()));
                              to.end_test();
                            });
    to.end_script();
  });
}

}  // namespace ostrel

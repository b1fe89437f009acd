#include "ostrel/logview/page_entries.hpp"

#include <algorithm>
#include <utility>

#include "ostrel/core/text.hpp"
#include "ostrel/logview/log_slice.hpp"
#include "ostrel/logview/page_source.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

constexpr int64_t kLineHeight = 14;

// The version fields of a testcase's init information, in the order of kVersionKeys.
std::array<const Value*, 4> versions(const OstrelNode& initinfo) {
  static const std::array<const char*, 4> kFields{"swversion", "hwversion", "fwversion", "tstversion"};
  std::array<const Value*, 4> shown{};
  for (size_t i = 0; i < kFields.size(); ++i) {
    const Value* v = initinfo.find(kFields[i]);
    if (!v || v->is_nil() || (v->is_text() && (v->as_text() == "none" || v->as_text() == "None"))) continue;
    shown[i] = v;
  }
  return shown;
}

SectionEntry section_entry(const NodePtr& section) {
  std::string log = read_log_slice(*section);
  const int64_t lines = std::count(log.begin(), log.end(), '\n');
  return SectionEntry{&section, &result_word(*section), std::move(log), (lines + 2) * kLineHeight};
}

// The entry of a common section or testcase, with its sections and their log slices.
TestEntry test_entry(const OstrelNode& test) {
  TestEntry entry{};
  entry.name = &test.get(field::name);
  entry.id = entry.name;
  entry.result = &result_word(test);
  entry.runtime = &test.get(field::runtime);
  if (const Value* initinfo = test.find(field::initinfo)) {
    entry.initinfo = initinfo;
    entry.id = &entry_id(test);
    entry.versions = versions(element_field(&test, field::initinfo));
  }
  entry.display_name =
      *entry.name == *entry.id ? *entry.name : Value(plain_text(*entry.id) + ": " + plain_text(*entry.name));
  if (const List* sections = entry_sections(test)) {
    entry.sections.reserve(sections->size());
    for (const Value& section : *sections) entry.sections.push_back(section_entry(section.as_node()));
  }
  return entry;
}

ScriptEntry script_entry(const OstrelNode* script) {
  const OstrelNode& initinfo = element_field(script, field::initinfo);
  return ScriptEntry{&element_field(&initinfo, field::script).get(field::name), &initinfo.get(field::taskid),
                     &script->get(field::runtime), &script->get(field::initinfo)};
}

}  // namespace

void walk_page_entries(const OstrelNode& jobrun, PageEntries& to) {
  for (const Value& script : scripts_in_run_order(jobrun)) {
    const OstrelNode* s = script.as_node().get();
    to.script(script_entry(s));
    for (const List* entries : shown_entry_lists(*s))
      for (const Value& test : *entries) to.test(test_entry(*test.as_node()));
    to.end_script();
  }
}

}  // namespace ostrel

#include "ostrel/logview/page_entries.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ostrel/core/text.hpp"
#include "ostrel/logview/log_slice.hpp"
#include "ostrel/logview/page_source.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/toplevel/field_names.hpp"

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
  return Mapping{{"data", section}, {"result", result_word(*section)}, {"logs", std::move(logs)}};
}

// The entry of a common section or testcase, with its sections and their log slices.
Mapping test_entry(const NodePtr& test) {
  const Value& name = test->get(field::name);
  Mapping entry{{"name", name},
                {"id", name},
                {"result", result_word(*test)},
                {"runtime", test->get(field::runtime)},
                {"initinfo", nullptr},
                {"sections", List{}}};
  if (const Value* initinfo = test->find(field::initinfo)) {
    entry.set("initinfo", *initinfo);
    entry.set("id", entry_id(*test));
    entry.set("metadata", version_mapping(element_field(test.get(), field::initinfo)));
  }
  const Value id = *entry.find("id");
  entry.set("display_name", name == id ? name : Value(plain_text(id) + ": " + plain_text(name)));

  if (const List* sections = entry_sections(*test)) {
    List& out = entry["sections"].as_list();
    out.reserve(sections->size());
    for (const Value& section : *sections) out.push_back(section_entry(section.as_node()));
  }
  return entry;
}

Mapping script_entry(const OstrelNode* script) {
  const OstrelNode& initinfo = element_field(script, field::initinfo);
  return Mapping{{"name", element_field(&initinfo, field::script).get(field::name)},
                 {"id", initinfo.get(field::taskid)},
                 {"runtime", script->get(field::runtime)},
                 {"initinfo", script->get(field::initinfo)},
                 {"testcases", List{}}};
}

}  // namespace

void walk_page_entries(const OstrelNode& jobrun, PageEntries& to) {
  for (const Value& script : scripts_in_run_order(jobrun)) {
    const OstrelNode* s = script.as_node().get();
    to.script(script_entry(s));
    for (const List* entries : shown_entry_lists(*s))
      for (const Value& test : *entries) to.test(test_entry(test.as_node()));
    to.end_script();
  }
}

}  // namespace ostrel

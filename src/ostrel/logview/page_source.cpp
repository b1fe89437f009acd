/*
 * Finds a job's parts by field name and returns references or pointers to the stored values, so no
 * list is copied.
 */
#include "ostrel/logview/page_source.hpp"

#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

const List& scripts_in_run_order(const OstrelNode& jobrun) { return jobrun.get(field::testscripts).as_list(); }

std::array<const List*, 3> shown_entry_lists(const OstrelNode& script) {
  return {&script.get("commonSetup").as_list(), &script.get(field::testcases).as_list(),
          &script.get("commonCleanup").as_list()};
}

const Value& entry_id(const OstrelNode& entry) {
  // Having initinfo is what marks a testcase; otherwise the id is read through initinfo, then its
  // id element.
  if (!entry.has(field::initinfo)) return entry.get(field::name);
  return element_field(&element_field(&entry, field::initinfo), field::id).get(field::idtypevalue);
}

const Value& result_word(const OstrelNode& element) {
  return element_field(&element, field::result).get(field::value);
}

const List* entry_sections(const OstrelNode& entry) {
  const Value* sections = entry.find(field::sections);
  // Falls back only when the sections field is absent: an empty sections list is returned as it
  // is.
  if (!sections) sections = entry.find(field::sharedsubsections);
  return sections ? &sections->as_list() : nullptr;
}

}  // namespace ostrel

// What the log view reads of a finished job, asked through a few narrow questions (the
// scripts in run order, a script's shown entries, an entry's id, result word and sections)
// so that the page builder does not walk the element tree itself. Answers refer into the
// tree, which must not change while they are used. Stateless.
#pragma once

#include <array>

#include "ostrel/core/value.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// The test scripts of the job run, in run order.
const List& scripts_in_run_order(const OstrelNode& jobrun);

// The lists of elements that the page shows for a script, in page order: its common setup
// sections, its testcases and its common cleanup sections.
std::array<const List*, 3> shown_entry_lists(const OstrelNode& script);

// A testcase's id (its init info's id value); a common section's name.
const Value& entry_id(const OstrelNode& entry);

// The result word of an entry or a section as it is stored ("" while none is set). Throws
// AttributeError when the element has no result.
const Value& result_word(const OstrelNode& element);

// The sections that an entry shows: a testcase's sections, a common section's shared
// subsections; nullptr when it has neither.
const List* entry_sections(const OstrelNode& entry);

}  // namespace ostrel

// What the script and diagnostics reports share: the cases of a test script, the sections
// of a case, result words, log slices, script names from paths and the step entries.
// Internal to the reports; reads the tree, changes nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/value.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel::report_walk {

// The script's common setups, then its testcases, then its common cleanups.
std::vector<const OstrelNode*> cases_of(const TestScript& script);
// A testcase's sections, else a common section's shared subsections, else none.
const List* sections_of(const OstrelNode& element);
// The element's result word upper-cased.
std::string result_word(const OstrelNode& element);
// The file of the element's cross reference: a testcase's (in its init information) or a
// section's. Throws AttributeError for an element that has none.
std::string path_of(const OstrelNode& element);
// The file name of path without its last extension (a leading dot starts no extension).
std::string script_name_of(std::string_view path);
// Adds logfile (the file name), begin and size of the element's log slice: its init
// information's record, else its own; nothing when it has neither.
void add_log_slice(Mapping& entry, const OstrelNode& element);

// The entries of holder's direct steps, nested to any depth without recursion: members(step)
// gives a step's members, to which `steps` is added: the entries of its own steps, or an
// empty struct when it has none. A nest deeper than an answer can carry fails here with
// the marshalling error, before it is built.
List step_entries(const OstrelNode& holder, const std::function<Mapping(const OstrelNode& step)>& members);

}  // namespace ostrel::report_walk

// The read-only view of a job that every report writer reads: the test scripts of the job
// run in run order, a script's case lists in the orders the reports name, and per element
// its id, result word, log slice, sections and one depth-bounded walk of its steps. Holds
// and hands out const references into the tree only; copies nothing, changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/testsuite/job_run.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel::job_view {

// What a walk does with a list member that holds no element (a tree built in process can
// hold one): fail as reading it as an element does (TypeError), or pass over it, and over
// a section list that is no list.
enum class NonElements { Fail, Skip };

// The case lists of a test script.
enum class CaseList { CommonSetup, CommonVerify, CommonModify, Testcases, CommonCleanup };

// The orders in which the reports walk a script's cases. The outline: the script and
// diagnostics reports and the log page.
inline constexpr std::array kOutline{CaseList::CommonSetup, CaseList::Testcases, CaseList::CommonCleanup};
// Every case: the per-test summary and the JUnit report.
inline constexpr std::array kEveryCase{CaseList::CommonSetup, CaseList::CommonVerify, CaseList::CommonModify,
                                       CaseList::Testcases, CaseList::CommonCleanup};
// What a rerun repeats between the common setup and cleanup.
inline constexpr std::array kChecks{CaseList::CommonVerify, CaseList::CommonModify, CaseList::Testcases};

// The members of one of the script's case lists.
const List& case_list(const TestScript& script, CaseList list);

// f(const TestScript&) for each test script of jobrun, in run order. A member that is no
// test script throws the AttributeError of reading its attribute `first`.
template <class F>
void for_each_script(const JobRun& jobrun, std::string_view first, F&& f) {
  for (const Value& member : jobrun.testscripts()) {
    const auto* script = member.node_as<TestScript>();
    if (!script) throw no_attribute(kind_name(member), first);
    f(*script);
  }
}

// f(const OstrelNode&) for each element of the script's lists in order.
template <class F>
void for_each_case(const TestScript& script, std::span<const CaseList> order, NonElements non_elements, F&& f) {
  for (CaseList list : order) {
    for (const Value& member : case_list(script, list)) {
      const OstrelNode* element = member.node_as<OstrelNode>();
      if (!element && non_elements == NonElements::Skip) continue;
      f(element ? *element : *member.as_node());
    }
  }
}

// A case's sections: a testcase's or subtest's script sections, else a common section's
// shared subsections; nullptr for neither (with Skip, also for a field that is no list).
const List* sections_of(const OstrelNode& element, NonElements non_elements = NonElements::Fail);

// The id of a testcase or subtest: the "name" attribute of its init information's id
// record, as stored; nullptr where the element has no init information, no id record or
// the record no such attribute.
const Value* id_of(const OstrelNode& element);

// The tcid of a testcase or subtest: its init information's id value. AttributeError
// where the element has no init information or id record.
const Value& tcid_of(const OstrelNode& element);

// A result value upper-cased; AttributeError for one that is no text.
std::string result_word(const Value& result);
// The element's result word. Throws AttributeError when it has no result record.
std::string result_word(const OstrelNode& element);

// The file of the element's cross reference: a testcase's or subtest's (in its init
// information) or a section's; "" when it holds no text. AttributeError for any other.
std::string path_of(const OstrelNode& element);
// The file name of path without its last extension (a leading dot starts no extension).
std::string script_name_of(std::string_view path);

// The record of the element's log slice: its init information's, else its own; nullptr
// for neither. Throws KeyError when the record's attributes lack begin or size.
const LogFile* log_slice_of(const OstrelNode& element);

// The steps nested in a section, subsection or step, walked depth first without
// recursion: the holder's own steps are level 1, and a step at a level past max_level
// fails with the marshalling error (kTooDeep) before it is entered.
struct StepWalk {
  size_t max_level = SIZE_MAX;
  NonElements non_elements = NonElements::Fail;
};
inline constexpr const char* kTooDeep = "values nested too deeply to marshal";

// enter(step, level) before the steps inside a step, leave(step, level) after them.
template <class Enter, class Leave>
void walk_steps(const OstrelNode& holder, const StepWalk& walk, Enter&& enter, Leave&& leave) {
  struct Frame {
    const OstrelNode* step;  // nullptr for the holder
    const List* steps;
    size_t next;
  };
  std::vector<Frame> stack{{nullptr, &holder.get(field::scriptsteps).as_list(), 0}};
  while (true) {
    Frame& top = stack.back();
    if (top.next == top.steps->size()) {
      const OstrelNode* done = top.step;
      stack.pop_back();
      if (stack.empty()) return;
      leave(*done, stack.size());
      continue;
    }
    const Value& member = (*top.steps)[top.next++];
    const OstrelNode* step = member.node_as<OstrelNode>();
    if (!step && walk.non_elements == NonElements::Skip) continue;
    const size_t level = stack.size();
    if (level > walk.max_level) throw ValueError(kTooDeep);
    if (!step) step = member.as_node().get();
    enter(*step, level);
    stack.push_back({step, &step->get(field::scriptsteps).as_list(), 0});
  }
}

// The entries of holder's steps, nested as the steps are: members(step) with `steps`
// added, the entries of the step's own steps or no_steps where it has none.
template <class Members>
List step_entries(const OstrelNode& holder, const StepWalk& walk, const Value& no_steps, Members&& members) {
  std::vector<List> levels(1);  // levels[i]: the entries of the open steps' level i + 1
  walk_steps(
      holder, walk,
      [&](const OstrelNode& step, size_t level) {
        Mapping entry = members(step);
        entry.set("steps", no_steps);
        levels[level - 1].push_back(std::move(entry));
        levels.emplace_back();
      },
      [&](const OstrelNode&, size_t level) {
        List nested = std::move(levels.back());
        levels.pop_back();
        if (!nested.empty()) levels[level - 1].back().as_map().set("steps", std::move(nested));
      });
  return std::move(levels.front());
}

}  // namespace ostrel::job_view

// The entries of the log-view page, read from the job one at a time: a script entry per
// test script, a test entry per common setup section, testcase and common cleanup section,
// and after each test entry a section entry per section with its log slice open. Entries
// refer into the tree, which must not change while they are used. page_info turns them into
// the page's values; the page writer writes each as it comes and drops it. Stateless.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ostrel/core/value.hpp"
#include "ostrel/logview/log_slice.hpp"
#include "ostrel/testsuite/job_run.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

struct ScriptEntry {
  const Value* name;  // the script's init info's script name
  const Value* id;    // its init info's task id
  const Value* runtime;
  const Value* initinfo;
};

struct SectionEntry {
  const NodePtr* section;
  const Value* result;  // the result word as stored
  LogSlice log;         // the section's log slice
};

// The height of a log block: (line feeds in its text + 2) x 14.
inline int64_t log_height(int64_t line_feeds) { return (line_feeds + 2) * 14; }

// The keys of a testcase's versions on the page, in their order.
inline constexpr std::array<const char*, 4> kVersionKeys{"swversion", "hwversion", "fwversion", "tstwversion"};

struct TestEntry {
  const Value* name;
  const Value* id;  // a testcase's id; a common section's name
  const Value* result;
  const Value* runtime;
  const Value* initinfo;  // nullptr for a common section
  // A testcase's versions in the order of kVersionKeys, nullptr for one that is nothing,
  // "none" or "None"; all nullptr for a common section.
  std::array<const Value*, 4> versions;
  Value display_name;  // the name, or "id: name" when they differ
};

// Receives the page's entries in page order: a script entry, then for each test entry of
// that script the entry, its section entries and the end of the test, then the end of the
// script.
class PageEntries {
 public:
  virtual ~PageEntries() = default;
  virtual void script(const ScriptEntry& entry) = 0;
  virtual void test(TestEntry&& entry) = 0;
  virtual void section(SectionEntry&& entry) = 0;
  virtual void end_test() = 0;
  virtual void end_script() = 0;
};

// Hands the entries of the job run's test scripts to to, in page order (read through the
// job view). Throws the first failure: AttributeError for an element that lacks a field,
// the errors of LogSlice, TypeError for a value of the wrong kind.
void walk_page_entries(const JobRun& jobrun, PageEntries& to);

}  // namespace ostrel

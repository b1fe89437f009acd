// Writes the HTML of the log-view page's test scripts as their entries come, appending to
// a text, so that no entry outlives its own writing. The markup is what the page
// template's style sheet and script expect (classes script, part, test, section, result,
// log; a test or section is headed by a button that tells whether the block after it is
// open, and a closed block is hidden until the browser's find reveals it; a part carries
// the figures from which the style sheet guesses its height while it is off screen). One
// page per writer.
#pragma once

#include <string>

#include "ostrel/logview/page_entries.hpp"

namespace ostrel {

class PageWriter : public PageEntries {
 public:
  // Appends to out, which must outlive the writer.
  explicit PageWriter(std::string& out) : out_(out) {}

  void script(const ScriptEntry& entry) override;
  void test(TestEntry&& entry) override;
  void end_script() override;
  // Ends the scripts: a line saying there are none when no script came.
  void finish();

 private:
  // What a part of a script holds, as far as its height goes.
  struct PartSize {
    int64_t tests = 0, versions = 0, sections = 0;
    int64_t log = 0;   // px of the logs of up to kTallLog px
    int64_t tall = 0;  // logs taller than that
  };
  void end_part();

  std::string& out_;
  bool any_script_ = false;
  int64_t tests_ = 0;  // entries of the current script so far
  size_t part_at_ = 0;  // where the current part's figures go
  PartSize part_;
};

}  // namespace ostrel

// Writes the HTML of the log-view page's test scripts as their entries come, appending to
// a text, so that no entry outlives its own writing. The markup is what the page
// template's style sheet and script expect (classes script, part, test, section, result,
// log; a test or section opens and closes its block b by its button). One page per writer.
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
  std::string& out_;
  bool any_script_ = false;
  int64_t tests_ = 0;  // entries of the current script so far
};

// Appends text with & < > " ' as character references, as the template's escaping does.
void append_html(std::string& out, std::string_view text);

}  // namespace ostrel

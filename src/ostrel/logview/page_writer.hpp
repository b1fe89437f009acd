// Writes the HTML of the log-view page's test scripts as their entries come, handing it to
// an output part by part, so that no entry outlives its own writing and no large log is held.
// The markup is what the page template's style sheet and script expect (classes script,
// part, test, section, result, log; a test or section is headed by a button that tells
// whether the block after it is open: open, as every block is without scripts, until the
// script closes it, and a closed block is hidden until the browser's find reveals it; a part
// carries the figures from which the style sheet guesses its height while it is off screen).
// Since a part's figures, its logs' heights among them, come before its entries, a part
// is held until it ends; a log that would make it hold more than kHeldBytes is only counted
// as it comes, and read again, to the same bytes, when the part goes out. Until then the
// writer keeps open the first log it reads again of each file, kFilesKeptOpen files at most,
// so that a file deleted or replaced meanwhile is still the one read; every log read again
// gives the bytes counted or fails the page. One page per writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/logview/page_entries.hpp"

namespace ostrel {

// Where a page's bytes go, in order.
using PageOut = std::function<void(std::string_view bytes)>;

class PageWriter : public PageEntries {
 public:
  // The bytes that a part holds before it goes out, its logs' text included: a log that
  // would take it past them is read again when the part goes out.
  static constexpr size_t kHeldBytes = 1 << 20;
  // The files a part keeps open for its logs read again; any further log of another file is
  // opened again by its path.
  static constexpr size_t kFilesKeptOpen = 16;

  // Hands the bytes to out, which may throw to end the page.
  explicit PageWriter(PageOut out) : out_(std::move(out)) {}

  void script(const ScriptEntry& entry) override;
  void test(TestEntry&& entry) override;
  void section(SectionEntry&& entry) override;
  void end_test() override;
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
  // A log of the current part whose text is read again when the part goes out.
  struct LogReadAgain {
    size_t text_at;  // where its text goes in held_
    LogSlice log;
  };
  // Keeps log, read again when the part goes out, with its file open where it is the first of
  // its file and fewer than kFilesKeptOpen are.
  void read_at_part_end(LogSlice&& log);
  // The log of read_again_ that keeps log's file open, or nullptr.
  const LogSlice* kept_open_of_file(const LogSlice& log) const;
  void end_part();
  // Hands out what is held.
  void flush();
  // Reads log and appends its text to text as page text, handing text to out whenever it
  // holds a chunk's worth when out is given. Answers the text's line feeds.
  int64_t append_log(LogSlice& log, std::string& text, const PageOut* out);

  PageOut out_;
  std::string held_;  // what is not handed out yet: the current part, without the logs read again
  std::vector<LogReadAgain> read_again_;
  std::vector<size_t> kept_open_;  // where in read_again_ those are whose files are open
  SliceBuffers buffers_;
  std::string log_;  // the page text of the log being read
  bool any_script_ = false;
  int64_t tests_ = 0;  // entries of the current script so far
  int64_t sections_ = 0;  // of the current entry
  size_t part_at_ = 0;  // where the current part's figures go
  PartSize part_;
};

}  // namespace ostrel

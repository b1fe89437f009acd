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
// writer keeps open the first log it reads again of each file, as many files as the file
// limit spares and kFilesKeptOpen at most, so that a file deleted or replaced meanwhile is
// still the one read; every log read again gives the bytes counted or fails the page. One
// page per writer.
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
  // The most files that a part keeps open for its logs read again; any further log of
  // another file is opened again by its path.
  static constexpr size_t kFilesKeptOpen = 16;
  // The descriptors that the files kept open leave free, for what is opened while they are:
  // the log being read, or read again by its path or through a duplicate; the page's file
  // and its folder; the server log, made anew when it is deleted.
  static constexpr size_t kDescriptorsSpared = 5;

  // Hands the bytes to out, which may throw to end the page. Keeps open no more files than
  // leave kDescriptorsSpared free now; none, with a warning in the server's log, where the
  // free descriptors cannot be counted (no /proc).
  explicit PageWriter(PageOut out);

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
    int64_t empty = 0;  // tests without sections
    int64_t log = 0;   // px of the logs of up to kTallLog px
    int64_t tall = 0;  // logs taller than that
  };
  // A log of the current part whose text is read again when the part goes out.
  struct LogToReadAgain {
    size_t text_at;  // where its text goes in held_
    LogSlice log;
  };
  // Files log to be read when the part goes out, its text left out of held_ until then;
  // reads nothing. The first log of its file keeps the file open till then while fewer than
  // files_kept_open_ files are; any other is closed.
  void keep_for_part_end(LogSlice&& log);
  // The log of read_again_ that keeps log's file open, or nullptr.
  const LogSlice* log_keeping_file_open(const LogSlice& log) const;
  // Hands the part out: its figures, then what it holds with the text of its logs read
  // again in their places; closes the files that it kept open.
  void end_part();
  void hand_out_held();
  // Reads log and appends its page text to text; with out, hands text to out and empties it
  // whenever it holds a chunk's worth. Answers the text's line feeds.
  int64_t append_log(LogSlice& log, std::string& text, const PageOut* out);

  PageOut out_;
  size_t files_kept_open_;  // kFilesKeptOpen, or fewer where the file limit spares fewer
  std::string held_;  // what is not handed out yet: the current part, without the logs read again
  std::vector<LogToReadAgain> read_again_;
  std::vector<size_t> kept_open_;  // where in read_again_ those are whose files are open
  SliceBuffers buffers_;
  std::string log_;  // the page text of the log being read
  bool any_script_ = false;
  int64_t tests_ = 0;  // entries of the current script so far
  int64_t sections_ = 0;  // of the current entry
  size_t figures_at_ = 0;  // where in held_ the current part's figures go
  PartSize part_;
};

}  // namespace ostrel

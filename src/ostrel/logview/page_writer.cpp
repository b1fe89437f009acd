#include "ostrel/logview/page_writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "ostrel/core/free_descriptors.hpp"
#include "ostrel/core/html_text.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/logview/page_template.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

// Entries per part of a script: the browser lays out a part only while it is on screen.
constexpr int64_t kPartSize = 100;

// A log block at most this high is counted in px; a taller one as the style sheet's
// largest log block, a share of the window.
constexpr int64_t kTallLog = 600;

// The server's logger, and its warning when the free descriptors cannot be counted.
constexpr const char* kServerLogger = "zolt.ostrel.reportserver";
constexpr const char* kUncounted =
    "Cannot list /proc/self/fd (%s): this log page keeps no log file open, so a log file replaced while the page "
    "is written may fail it";

void append_value(std::string& out, const Value& v) { append_html_text(out, template_text(v), TabAndLineFeed::Escape); }

// The result words that the style sheet colours, each by its class r-WORD; the empty word
// shows as not set.
bool has_result_class(std::string_view word) {
  static constexpr std::array<std::string_view, 17> kWords{
      "",       "passed", "passx",  "failed",  "errored", "aborted", "blocked", "skipped", "never_ran", "unknown",
      "PASSED", "PASSX",  "FAILED", "ERRORED", "ABORTED", "BLOCKED", "SKIPPED"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// A result word as a badge; a word the style sheet knows gives its class.
void append_result(std::string& out, const Value& result) {
  const std::string word = template_text(result);
  out += "<span class=\"result";
  if (has_result_class(word)) {
    out += " r-";
    out += word;
  }
  out += "\">";
  append_value(out, result);
  out += "</span>";
}

// The versions line of a testcase, left out when every version shown is empty.
bool append_versions(std::string& out, const std::array<const Value*, 4>& versions) {
  static const std::array<const char*, 4> kLabels{"SW", "HW", "FW", "TST"};
  if (std::none_of(versions.begin(), versions.end(), [](const Value* v) { return v && !template_text(*v).empty(); }))
    return false;
  out += "<span class=\"versions muted\">";
  for (size_t i = 0; i < versions.size(); ++i) {
    if (!versions[i]) continue;
    out += "<span>";
    out += kLabels[i];
    out += " <code>";
    append_value(out, *versions[i]);
    out += "</code></span>";
  }
  out += "</span>";
  return true;
}

// The files that a page may keep open: kFilesKeptOpen, fewer where fewer descriptors than
// those and kDescriptorsSpared are free; none, with a warning in the server's log, where
// they cannot be counted.
size_t files_to_keep_open() {
  const std::optional<size_t> free = free_descriptors(PageWriter::kFilesKeptOpen + PageWriter::kDescriptorsSpared);
  if (!free) {
    get_logger(kServerLogger).warning(kUncounted, std::strerror(errno));
    return 0;
  }
  return *free - std::min(*free, PageWriter::kDescriptorsSpared);
}

}  // namespace

PageWriter::PageWriter(PageOut out) : out_(std::move(out)), files_kept_open_(files_to_keep_open()) {}

void PageWriter::script(const ScriptEntry& entry) {
  any_script_ = true;
  tests_ = 0;
  held_ += "<section class=script>\n<h2><span class=script-name>";
  append_value(held_, *entry.name);
  held_ += "</span> <span class=muted>task ";
  append_value(held_, *entry.id);
  held_ += " &middot; ";
  append_value(held_, *entry.runtime);
  held_ += "</span></h2>\n";
}

void PageWriter::test(TestEntry&& entry) {
  if (tests_ % kPartSize == 0) {
    if (tests_ > 0) end_part();
    held_ += "<div class=part";
    figures_at_ = held_.size();
    held_ += ">\n";
  }
  ++tests_;
  ++part_.tests;
  sections_ = 0;
  held_ += "<div class=test><button aria-expanded=true>";
  append_result(held_, *entry.result);
  held_ += " <b>";
  append_value(held_, entry.display_name);
  held_ += "</b> <small>";
  append_value(held_, *entry.runtime);
  held_ += "</small>";
  if (append_versions(held_, entry.versions)) ++part_.versions;
  held_ += "</button><div hidden=until-found>\n";
}

void PageWriter::section(SectionEntry&& entry) {
  ++sections_;
  held_ += "<div class=section><button aria-expanded=true>";
  append_result(held_, *entry.result);
  held_ += ' ';
  if (const Value* name = (*entry.section)->find(field::name)) append_value(held_, *name);
  held_ += "</button><pre class=log hidden=until-found>";
  const bool later = entry.log.size() > 0 && held_.size() + static_cast<size_t>(entry.log.size()) > kHeldBytes;
  log_.clear();
  const int64_t line_feeds = later ? entry.log.read_text(buffers_, [](std::string_view) {})
                                   : append_log(entry.log, log_, nullptr);
  const int64_t height = log_height(line_feeds);
  if (later) keep_for_part_end(std::move(entry.log));
  held_ += log_;
  held_ += "</pre></div>\n";
  if (height <= kTallLog) {
    part_.log += height;
  } else {
    ++part_.tall;
  }
}

void PageWriter::end_test() {
  if (sections_ == 0) {
    held_ += "<p class=empty>No sections.</p>\n";
    ++part_.empty;
  }
  part_.sections += sections_;
  held_ += "</div></div>\n";
}

const LogSlice* PageWriter::log_keeping_file_open(const LogSlice& log) const {
  for (size_t i : kept_open_)
    if (read_again_[i].log.same_file(log)) return &read_again_[i].log;
  return nullptr;
}

void PageWriter::keep_for_part_end(LogSlice&& log) {
  if (kept_open_.size() < files_kept_open_ && !log_keeping_file_open(log)) {
    kept_open_.push_back(read_again_.size());
  } else {
    log.close();
  }
  read_again_.push_back(LogToReadAgain{held_.size(), std::move(log)});
}

int64_t PageWriter::append_log(LogSlice& log, std::string& text, const PageOut* out) {
  bool first = true;
  return log.read_text(buffers_, [&](std::string_view piece) {
    // The HTML parser drops a line feed right after <pre>.
    if (first && piece.front() == '\n') text += '\n';
    first = false;
    append_html_text(text, piece, TabAndLineFeed::Keep);
    if (out && text.size() >= kSliceChunk) {
      (*out)(text);
      text.clear();
    }
  });
}

void PageWriter::end_part() {
  held_ += "</div>\n";
  const std::string_view held = held_;
  out_(held.substr(0, figures_at_));
  out_(" style=\"--tests:" + std::to_string(part_.tests) + ";--versions:" + std::to_string(part_.versions) +
       ";--empty:" + std::to_string(part_.empty) + ";--sections:" + std::to_string(part_.sections) +
       ";--log:" + std::to_string(part_.log) +
       "px;--tall:" + std::to_string(part_.tall) + "\"");
  size_t from = figures_at_;
  for (LogToReadAgain& r : read_again_) {
    out_(held.substr(from, r.text_at - from));
    const bool reopened = !r.log.is_open();
    if (reopened) {
      if (const LogSlice* open = log_keeping_file_open(r.log)) {
        r.log.reopen_from(*open);
      } else {
        r.log.reopen();
      }
    }
    log_.clear();
    append_log(r.log, log_, &out_);
    out_(log_);
    if (reopened) r.log.close();
    from = r.text_at;
  }
  out_(held.substr(from));
  held_.clear();
  read_again_.clear();
  kept_open_.clear();
  part_ = PartSize{};
}

void PageWriter::hand_out_held() {
  out_(held_);
  held_.clear();
}

void PageWriter::end_script() {
  if (tests_ == 0) {
    held_ += "<p class=empty>No common sections or testcases.</p>\n";
  } else {
    end_part();
  }
  held_ += "</section>\n";
  hand_out_held();
}

void PageWriter::finish() {
  if (!any_script_) held_ += "<p class=empty>No test scripts.</p>\n";
  hand_out_held();
}

}  // namespace ostrel

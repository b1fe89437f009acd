#include "ostrel/logview/page_writer.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "ostrel/logview/page_template.hpp"
#include "ostrel/logview/page_text.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

// Entries per part of a script: the browser lays out a part only while it is on screen.
constexpr int64_t kPartSize = 100;

// A log block at most this high is counted in px; a taller one as the style sheet's
// largest log block, a share of the window.
constexpr int64_t kTallLog = 600;

void append_value(std::string& out, const Value& v) { append_page_text(out, template_text(v), PageText::Line); }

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

void append_section(std::string& out, const SectionEntry& section) {
  out += "<div class=section><button aria-expanded=false>";
  append_result(out, *section.result);
  out += ' ';
  if (const Value* name = (*section.section)->find(field::name)) append_value(out, *name);
  out += "</button><pre class=log hidden=until-found style=\"height: ";
  out += std::to_string(section.height);
  out += "px\">";
  // The HTML parser drops a line feed right after <pre>.
  if (!section.log.empty() && section.log.front() == '\n') out += '\n';
  append_page_text(out, section.log, PageText::Lines);
  out += "</pre></div>\n";
}

}  // namespace

void PageWriter::script(const ScriptEntry& entry) {
  any_script_ = true;
  tests_ = 0;
  out_ += "<section class=script>\n<h2><span class=script-name>";
  append_value(out_, *entry.name);
  out_ += "</span> <span class=muted>task ";
  append_value(out_, *entry.id);
  out_ += " &middot; ";
  append_value(out_, *entry.runtime);
  out_ += "</span></h2>\n";
}

void PageWriter::test(TestEntry&& entry) {
  if (tests_ % kPartSize == 0) {
    if (tests_ > 0) end_part();
    out_ += "<div class=part";
    part_at_ = out_.size();
    out_ += ">\n";
  }
  ++tests_;
  ++part_.tests;
  out_ += "<div class=test><button aria-expanded=false>";
  append_result(out_, *entry.result);
  out_ += " <b>";
  append_value(out_, entry.display_name);
  out_ += "</b> <small>";
  append_value(out_, *entry.runtime);
  out_ += "</small>";
  if (append_versions(out_, entry.versions)) ++part_.versions;
  out_ += "</button><div hidden=until-found>\n";
  for (const SectionEntry& section : entry.sections) {
    append_section(out_, section);
    if (section.height <= kTallLog) {
      part_.log += section.height;
    } else {
      ++part_.tall;
    }
  }
  if (entry.sections.empty()) out_ += "<p class=empty>No sections.</p>\n";
  part_.sections += std::max<int64_t>(int64_t(entry.sections.size()), 1);
  out_ += "</div></div>\n";
}

void PageWriter::end_part() {
  const std::string figures = " style=\"--tests:" + std::to_string(part_.tests) +
                              ";--versions:" + std::to_string(part_.versions) +
                              ";--sections:" + std::to_string(part_.sections) + ";--log:" + std::to_string(part_.log) +
                              "px;--tall:" + std::to_string(part_.tall) + "\"";
  out_.insert(part_at_, figures);
  out_ += "</div>\n";
  part_ = PartSize{};
}

void PageWriter::end_script() {
  if (tests_ == 0) {
    out_ += "<p class=empty>No common sections or testcases.</p>\n";
  } else {
    end_part();
  }
  out_ += "</section>\n";
}

void PageWriter::finish() {
  if (!any_script_) out_ += "<p class=empty>No test scripts.</p>\n";
}

}  // namespace ostrel

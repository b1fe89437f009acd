#include "ostrel/logview/page_writer.hpp"

#include <algorithm>
#include <array>

#include "ostrel/logview/page_template.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

// Entries per part of a script: the browser lays out a part only while it is on screen.
constexpr int64_t kPartSize = 100;

void append_value(std::string& out, const Value& v) { append_html(out, template_text(v)); }

// A result word as a badge; the class carries the word for its colour.
void append_result(std::string& out, const Value& result) {
  const std::string word = template_text(result);
  out += "<span class=\"result r-";
  append_html(out, word);
  out += "\">";
  append_html(out, word);
  out += "</span>";
}

// The versions line of a testcase, left out when every version shown is empty.
void append_versions(std::string& out, const std::array<const Value*, 4>& versions) {
  static const std::array<const char*, 4> kLabels{"SW", "HW", "FW", "TST"};
  if (std::none_of(versions.begin(), versions.end(), [](const Value* v) { return v && !template_text(*v).empty(); }))
    return;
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
}

void append_section(std::string& out, const SectionEntry& section) {
  out += "<div class=section><button>";
  append_result(out, *section.result);
  out += " <span class=section-name>";
  if (const Value* name = (*section.section)->find(field::name)) append_value(out, *name);
  out += "</span></button><pre class=\"log b\" style=\"height: ";
  out += std::to_string(section.height);
  out += "px\">";
  // The HTML parser drops a line feed right after <pre>.
  if (!section.log.empty() && section.log.front() == '\n') out += '\n';
  append_html(out, section.log);
  out += "</pre></div>\n";
}

}  // namespace

void append_html(std::string& out, std::string_view text) {
  static constexpr std::array<const char*, 256> kReferences = [] {
    std::array<const char*, 256> refs{};
    refs['&'] = "&amp;";
    refs['<'] = "&lt;";
    refs['>'] = "&gt;";
    refs['"'] = "&quot;";
    refs['\''] = "&apos;";
    return refs;
  }();
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* ref = kReferences[static_cast<unsigned char>(text[i])];
    if (!ref) continue;
    out.append(text.data() + run, i - run);
    out += ref;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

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
  if (tests_ % kPartSize == 0) out_ += tests_ == 0 ? "<div class=part>\n" : "</div><div class=part>\n";
  ++tests_;
  out_ += "<div class=test><button>";
  append_result(out_, *entry.result);
  out_ += " <strong class=test-name>";
  append_value(out_, entry.display_name);
  out_ += "</strong> <small>";
  append_value(out_, *entry.runtime);
  out_ += "</small>";
  append_versions(out_, entry.versions);
  out_ += "</button><div class=b>\n";
  for (const SectionEntry& section : entry.sections) append_section(out_, section);
  if (entry.sections.empty()) out_ += "<p class=empty>No sections.</p>\n";
  out_ += "</div></div>\n";
}

void PageWriter::end_script() {
  out_ += tests_ == 0 ? "<p class=empty>No common sections or testcases.</p>\n" : "</div>\n";
  out_ += "</section>\n";
}

void PageWriter::finish() {
  if (!any_script_) out_ += "<p class=empty>No test scripts.</p>\n";
}

}  // namespace ostrel

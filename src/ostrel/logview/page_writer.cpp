#include "ostrel/logview/page_writer.hpp"

#include <array>

#include "ostrel/logview/page_template.hpp"

namespace ostrel {

namespace {

// Entries per part of a script: the browser lays out a part only while it is on screen.
constexpr int64_t kPartSize = 100;

const Value& member(const Mapping& m, const char* key) {
  static const Value kNil;
  const Value* v = m.find(key);
  return v ? *v : kNil;
}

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
void append_versions(std::string& out, const Value& metadata) {
  if (!metadata.is_map()) return;
  static const std::array<std::pair<const char*, const char*>, 4> kLabels{
      {{"swversion", "SW"}, {"hwversion", "HW"}, {"fwversion", "FW"}, {"tstwversion", "TST"}}};
  bool any = false;
  for (const auto& [key, label] : kLabels) any = any || !template_text(member(metadata.as_map(), key)).empty();
  if (!any) return;
  out += "<span class=\"versions muted\">";
  for (const auto& [key, label] : kLabels) {
    const Value* v = metadata.as_map().find(key);
    if (!v) continue;
    out += "<span>";
    out += label;
    out += " <code>";
    append_value(out, *v);
    out += "</code></span>";
  }
  out += "</span>";
}

void append_section(std::string& out, const Mapping& section) {
  const Value& data = member(section, "data");
  const Mapping& logs = member(section, "logs").as_map();
  out += "<div class=section><button>";
  append_result(out, member(section, "result"));
  out += " <span class=section-name>";
  if (const Value* name = data.is_node() ? data.as_node()->find("name") : nullptr) append_value(out, *name);
  out += "</span></button><pre class=\"log b\" style=\"height: ";
  out += std::to_string(member(logs, "height").as_int());
  out += "px\">";
  const std::string& text = member(logs, "data").as_text();
  if (!text.empty() && text.front() == '\n') out += '\n';  // the parser drops a line feed right after <pre>
  append_html(out, text);
  out += "</pre></div>\n";
}

}  // namespace

void append_html(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* ref;
    switch (text[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&apos;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out += ref;
    run = i + 1;
  }
  out.append(text.substr(run));
}

void PageWriter::script(Mapping entry) {
  any_script_ = true;
  tests_ = 0;
  out_ += "<section class=\"script\">\n<h2><span class=\"script-name\">";
  append_value(out_, member(entry, "name"));
  out_ += "</span> <span class=\"muted\">task ";
  append_value(out_, member(entry, "id"));
  out_ += " &middot; ";
  append_value(out_, member(entry, "runtime"));
  out_ += "</span></h2>\n";
}

void PageWriter::test(Mapping entry) {
  if (tests_ % kPartSize == 0) out_ += tests_ == 0 ? "<div class=part>\n" : "</div><div class=part>\n";
  ++tests_;
  out_ += "<div class=test><button>";
  append_result(out_, member(entry, "result"));
  out_ += " <strong class=test-name>";
  append_value(out_, member(entry, "display_name"));
  out_ += "</strong> <small>";
  append_value(out_, member(entry, "runtime"));
  out_ += "</small>";
  append_versions(out_, member(entry, "metadata"));
  out_ += "</button><div class=b>\n";
  const List& sections = member(entry, "sections").as_list();
  for (const Value& section : sections) append_section(out_, section.as_map());
  if (sections.empty()) out_ += "<p class=empty>No sections.</p>\n";
  out_ += "</div></div>\n";
}

void PageWriter::end_script() {
  out_ += tests_ == 0 ? "<p class=\"empty\">No common sections or testcases.</p>\n" : "</div>\n";
  out_ += "</section>\n";
}

void PageWriter::finish() {
  if (!any_script_) out_ += "<p class=\"empty\">No test scripts.</p>\n";
}

}  // namespace ostrel

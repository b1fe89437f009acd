/*
 * Builds the text of a result file in memory, then hands it to an atomic write. Formatting appends
 * to one string: a record becomes a line, its fields become JSON members, and strings pass through
 * a single escaping routine. The prefix is checked before any formatting, so a bad one costs no
 * work and leaves the folder untouched.
 */
#include "vantryclient/result_file.hpp"

#include <cmath>
#include <cstdio>

#include "ostrel/core/atomic_file.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"

namespace vantry {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// text as a JSON string: valid UTF-8, control characters escaped.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  // No increment here: next_code_point moves pos past what it read.
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = ostrel::next_code_point(text, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          ostrel::append_utf8(out, c == ostrel::kInvalidCodePoint ? kReplacement : c);
        }
    }
  }
  out += '"';
}

// A field value: JSON's own scalars for nil, booleans, integers and finite numbers; any
// other value as its text.
void append_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.as_int()); return;
    case Value::Kind::Float:
      // JSON has no NaN or infinity, so these leave the switch and are written as quoted text.
      if (std::isfinite(v.as_float())) {
        out += ostrel::format_float(v.as_float());
        return;
      }
      break;
    default: break;
  }
  append_string(out, ostrel::plain_text(v));
}

// Fields keep the order of record.fields(); a record without any gives "fields": {}. The closing
// newline keeps one record per line, since line breaks inside strings are escaped.
void append_record(std::string& out, std::string_view kind, const Record& record) {
  out += "{\"record\": ";
  append_string(out, kind);
  out += ", \"fields\": {";
  bool first = true;
  for (const auto& [name, value] : record.fields()) {
    if (!first) out += ", ";
    first = false;
    append_string(out, name);
    out += ": ";
    append_value(out, value);
  }
  out += "}}\n";
}

}  // namespace

std::string format_vantry_file(const GlobalRecord& global, const std::vector<ResultRecord>& results,
                               const SummaryRecord& summary) {
  // This format line precedes the global record.
  std::string out = "{\"format\": \"vantry-results\", \"version\": 1}\n";
  append_record(out, "global", global);
  for (const ResultRecord& r : results) append_record(out, "result", r);
  append_record(out, "summary", summary);
  return out;
}

std::string vantry_file_path(const std::string& folder, const std::string& prefix) {
  return folder + "/" + prefix + ".results";
}

void write_vantry_file(const std::string& folder, const std::string& prefix, const GlobalRecord& global,
                       const std::vector<ResultRecord>& results, const SummaryRecord& summary) {
  // The explicit length 2 keeps the NUL in the searched set; without it the view would end at "/".
  if (prefix == "." || prefix == ".." || prefix.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    throw ostrel::ValueError("the file name prefix must be a plain file name, not " + ostrel::quote(prefix));
  ostrel::write_file_atomically(vantry_file_path(folder, prefix), format_vantry_file(global, results, summary));
}

}  // namespace vantry

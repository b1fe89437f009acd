/*
 * Keeps a log slice as two attributes and a path field. The setters check kinds and range before
 * store writes anything, so a thrown argument error leaves the old slice whole. InitInfo also
 * calls check_request on its own, to test a log file before it stores the rest of a request. For
 * output, generate_dom writes the attributes and the bare file name.
 */
#include "ostrel/log_file.hpp"

#include <limits>
#include <optional>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/toplevel/request_members.hpp"
#include "ostrel/utils/arg_checker.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel {

namespace {
const ArgRules kRules{
    {"begin", kOptional, kIntOrText},
    {"size", kOptional, kIntOrText},
    {"filepath", kOptional, kText},
};

// The tag is not in kRules, so its kind is checked here. This runs before the delegated
// constructor starts, so a bad tag is reported ahead of a bad begin or size.
Name tag_of(const Mapping& kwargs) {
  const Value* tag = kwargs.find("tag");
  if (!tag) return LogFile::kTag;
  if (!tag->is_text()) throw TypeError("LogFile tag must be a text, not '" + std::string(kind_name(*tag)) + "'");
  return tag->as_text();
}
}  // namespace

LogFile::LogFile() : LogFile(Name(kTag)) {}

LogFile::LogFile(const Mapping& kwargs) : LogFile(tag_of(kwargs), kwargs) {}

LogFile::LogFile(Name tag, const Mapping& kwargs) : OstrelNode(tag) {
  ArgChecker::validate(kRules, kwargs);
  Mapping& slice = attrs();
  // The defaults go in before store, which then overwrites just the entries given: {"size": 40}
  // yields begin 0 and size 40.
  slice.set("begin", 0);
  slice.set("size", -1);
  set(field::filepath, "");
  store(kwargs);
}

void LogFile::set_args(const Mapping& kwargs) {
  ArgChecker::validate(kRules, kwargs);
  check_range(kwargs);
  store(kwargs);
}

void LogFile::check_request(const Value& logfile) {
  if (!logfile.is_map()) return;
  const Mapping& slice = logfile.as_map();
  ArgChecker::validate(kRules, slice);
  // The result is dropped; the call is made for its throw, as kRules accepts any text, even one
  // that is no number such as "abc".
  for (const char* key : {"begin", "size"})
    if (slice.contains(key)) required_slice_bound(&slice, key, TextBound::ReadAsInt);
  check_range(slice);
}

void LogFile::check_range(const Mapping& slice) {
  std::optional<int64_t> begin = slice_bound(&slice, "begin", TextBound::ReadAsInt);
  // Without a begin that reads as an integer there is no sum to test.
  if (!begin) return;
  if (*begin < 0) throw ValueError("the begin of a log slice cannot be negative: " + std::to_string(*begin));
  std::optional<int64_t> size = slice_bound(&slice, "size", TextBound::ReadAsInt);
  int64_t end = 0;
  // With begin 100 and size -1 the sum is 99, which passes. Since begin is not negative here, only
  // a positive size can overflow, as 9223372036854775807 and 1 do.
  if (size && __builtin_add_overflow(*begin, *size, &end))
    throw OverflowError("the begin and size of a log slice add up past " +
                        std::to_string(std::numeric_limits<int64_t>::max()));
}

void LogFile::set_from_request(const Value& logfile) {
  // Repeated even if the caller has already checked, so that this method also holds its promise
  // when called directly.
  check_request(logfile);
  if (logfile.is_text()) {
    set(field::filepath, logfile);
  } else if (logfile.is_map()) {
    store(logfile.as_map());
  } else if (!logfile.is_nil()) {
    leave_out(*this, "logfile", kTextOrDict.text(), logfile);
  }
}

// Does no checking, so callers validate first. An absent key keeps its present value.
void LogFile::store(const Mapping& kwargs) {
  if (const Value* begin = kwargs.find("begin")) attrs().set("begin", *begin);
  if (const Value* size = kwargs.find("size")) attrs().set("size", *size);
  if (const Value* path = kwargs.find("filepath")) set(field::filepath, *path);
}

void LogFile::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  for (const auto& [k, v] : get_unicode_attrs()) node.set_attr(k, v.as_text());
  // A nil path (a request may send one) names no file.
  const Value& path = filepath();
  // Just the last part of the path is written: "/logs/run1/a.log" gives "a.log".
  if (!path.is_nil()) node.set_text(get_file_name(plain_text(path)));
}

const Value& LogFile::attr(const char* key) const {
  // Static, because the method returns a reference that must outlive the call.
  static const Value nil;
  const Value* v = get_attrs() ? get_attrs()->find(key) : nullptr;
  return v ? *v : nil;
}

LoggingMode LogFile::get_logging_mode() const {
  const OstrelNode* parent = get_parent();
  // Asks the parent, which may ask its own, so the answer follows the element's place in the tree.
  return parent ? parent->get_logging_mode() : LoggingMode::SingleFile;
}

}  // namespace ostrel

// The slice of a log file that belongs to one element: its path, and in its attributes
// the file's size when the element started ("begin", 0 until set) and the bytes written
// until it stopped ("size", -1 until measured; a negative size reads to the end).
// Owned by the element (or init information) that made it; it never opens the file.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class LogFile : public OstrelNode {
 public:
  static constexpr const char* kTag = "logfile";

  // Named arguments: begin, size (integer or text), filepath (text), and tag (text) in
  // place of the positional one; others are ignored. Throws an argument error first.
  LogFile();
  explicit LogFile(const Mapping& kwargs);
  explicit LogFile(Name tag, const Mapping& kwargs = {});

  // Checks begin, size and filepath and the slice's range (check_range), then stores
  // those present; nothing on failure.
  void set_args(const Mapping& kwargs);
  // The logfile member of an init-information request: a text is the file's path, a
  // mapping goes to set_args, and its begin and size must also read as integers (ValueError,
  // TypeError), since stopping the owner counts on from begin. Another kind is left out
  // with a warning; a failure changes nothing.
  void set_from_request(const Value& logfile);
  // Throws what set_from_request would throw for logfile, and changes nothing.
  static void check_request(const Value& logfile);
  // Of the entries that read as integers: a negative begin is a ValueError, and a begin and
  // size that add up past 64 bits an OverflowError, since the owner's stop counts on from
  // begin and the log page reads from there. A negative size stays the rest of the file.
  static void check_range(const Mapping& slice);

  // <tag begin=".." size="..">file name without its directories</tag>
  void generate_dom(XmlNode parent) const override;
  // The parent's logging mode, LoggingMode::SingleFile without a parent.
  LoggingMode get_logging_mode() const override;

  // The slice's entries; nil when one was removed from the attributes.
  const Value& begin() const { return attr("begin"); }
  const Value& size() const { return attr("size"); }
  const Value& filepath() const { return get(field::filepath); }

 private:
  void store(const Mapping& kwargs);
  const Value& attr(const char* key) const;
};

}  // namespace ostrel

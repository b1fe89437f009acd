// A pull reader of an XML document held in memory, for the XML-RPC codec: it yields start
// tags, end tags and character data in document order, checks that the document is
// well-formed (one root element, matching end tags, known references, closed comments,
// CDATA sections and processing instructions; a DOCTYPE is skipped, its entities are not
// read) and decodes references and line ends (CR LF and a lone CR read as LF) in place.
// Attributes are checked and dropped. The document must stay alive and unchanged by others
// while the scanner reads it. Not thread-safe; one scanner per thread at a time, since the
// scanners of a thread share their storage.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::rpc {

class XmlScanner {
 public:
  enum class Token { Start, End, Text, Eof };

  // doc is changed in place where references and line ends are decoded.
  explicit XmlScanner(std::span<char> doc);

  // The next token. Throws XmlRpcError for a document that is not well-formed.
  Token next();
  // Elements open now, the one just started included (the one just ended not).
  size_t depth() const { return open_.size() + (pending_end_ ? 1 : 0); }
  // Start and End: the element's name without a namespace prefix; name(): as written.
  std::string_view local_name() const;
  std::string_view name() const { return name_; }
  // Text: the characters, references decoded and line ends read as LF (a NUL stays a NUL).
  std::string_view text() const { return text_; }

  // After a Start at depth d: true at the next child's Start (character data skipped),
  // false once the element closes.
  bool next_child(size_t d);
  // Reads on until the element open at depth d has closed.
  void skip_to_end(size_t d);
  // Appends the character data directly inside the element open at depth d (nested
  // elements skipped) and reads on until it has closed.
  void append_text(size_t d, std::string& out);

 private:
  Token start_tag();
  Token end_tag();
  Token text_run();
  void skip_doctype();
  size_t find(std::string_view what, size_t from) const;
  [[noreturn]] void fail(const char* what) const;

  char* doc_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<std::string_view>& open_;  // names of the open elements
  bool pending_end_ = false;             // a self-closing tag owes its End
  bool root_done_ = false;
  std::string_view name_;
  std::string_view text_;
};

}  // namespace ostrel::rpc

// The checks that the fuzz targets share: XML text that a reader can load (strict UTF-8,
// XML 1.0 characters only, well-formed), and XML-RPC answers. A failed check prints why
// and the text, then aborts, which the fuzzer reports as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace fuzz {

[[noreturn]] inline void fail(const char* why, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", why, static_cast<int>(text.size()), text.data());
  std::abort();
}

// The code point at pos of strict UTF-8 (no overlong forms, no surrogates), advancing pos;
// -1 for bytes that are not.
inline long strict_code_point(std::string_view s, size_t& pos) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(pos);
  const int len = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 0;
  if (len == 0 || pos + len > s.size()) return -1;
  long c = len == 1 ? lead : lead & (0x3F >> (len - 1));
  for (int i = 1; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return -1;
    c = c << 6 | (b(pos + i) & 0x3F);
  }
  static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  pos += len;
  return c;
}

inline bool xml_char(long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Checks that text is strict UTF-8 of XML 1.0 characters only.
inline void check_xml_chars(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (!xml_char(strict_code_point(text, pos))) fail("not UTF-8 of XML 1.0 characters", text);
  }
}

// Checks text as a whole XML document and loads it into doc.
inline void load_xml(std::string_view text, pugi::xml_document& doc, unsigned options = pugi::parse_default) {
  check_xml_chars(text);
  if (!doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) fail("not well-formed XML", text);
}

inline void check_xml_text(std::string_view text, const char* what) {
  pugi::xml_document doc;
  if (text.empty()) fail("empty XML text", what);
  load_xml(text, doc);
}

// Checks an XML-RPC answer: one methodResponse holding params or a fault with an int
// faultCode. Answers 0 for params, else the fault code.
inline int check_method_response(std::string_view answer) {
  pugi::xml_document doc;
  load_xml(answer, doc);
  const pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "methodResponse") != 0 || !root.child("params") == !root.child("fault")) {
    fail("answer is no methodResponse", answer);
  }
  if (root.child("params")) return 0;
  for (pugi::xml_node member : root.child("fault").child("value").child("struct").children("member")) {
    if (std::strcmp(member.child_value("name"), "faultCode") == 0) {
      const pugi::xml_node v = member.child("value").first_child();
      const int code = std::atoi(v.child_value());
      if (std::strcmp(v.name(), "int") == 0 && code != 0) return code;
    }
  }
  fail("fault without an int faultCode", answer);
}

}  // namespace fuzz

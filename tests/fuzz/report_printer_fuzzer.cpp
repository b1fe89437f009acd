// Builds an XML tree from the fuzzer's bytes (element and attribute names from a fixed
// set; texts and attribute values, set on any node and set again, from the bytes), prints
// it in the report form and reads the text back: it must be well-formed UTF-8 of XML 1.0
// characters, begin with the report's declaration, list attributes sorted by name, lay
// out text and children as the report form does, and give back every name, attribute value
// and text as the printer promises (characters XML cannot carry as U+FFFD, line ends of
// texts as LF, tab, CR and LF of attribute values as blanks). Streamed in pieces, the text
// is the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "fuzz_checks.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/xml_printer.hpp"

using namespace ostrel;

namespace {

constexpr int kMaxSteps = 256;
const char* const kNames[] = {"ostrel", "testsuite", "testcase", "id", "result", "step", "a", "b"};
const char* const kAttrNames[] = {"name", "mode", "begin", "size", "xmlns", "xmlns:xsi", "z"};

// What the tree was built with, node for node.
struct Model {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::vector<size_t> children;
  size_t depth = 0;
};

// The text as it reads back: characters XML cannot carry as U+FFFD; in a text CR LF and a
// lone CR as LF, in an attribute value tab, CR and LF as a blank.
std::string read_back(std::string_view raw, bool attribute) {
  std::string out;
  for (size_t pos = 0; pos < raw.size();) {
    char32_t c = next_code_point(raw, pos);
    if (!is_xml_char(c)) c = 0xFFFD;
    if (attribute && (c == '\t' || c == '\r' || c == '\n')) c = ' ';
    if (!attribute && c == '\r') {
      if (pos < raw.size() && raw[pos] == '\n') continue;
      c = '\n';
    }
    append_utf8(out, c);
  }
  return out;
}

// Two blanks a level, down to depth 64.
std::string indent(size_t depth) { return std::string(2 * std::min<size_t>(depth, 64), ' '); }

// The character data of an element as the report form lays it out around its children.
std::string expected_data(const Model& m) {
  if (m.children.empty()) return read_back(m.text, false);
  std::string data = "\n";
  if (!m.text.empty()) data += indent(m.depth + 1) + read_back(m.text, false) + "\n";
  data += indent(m.depth + 1);
  for (size_t i = 1; i < m.children.size(); ++i) data += "\n" + indent(m.depth + 1);
  return data + "\n" + indent(m.depth);
}

void compare(const std::vector<Model>& models, size_t index, pugi::xml_node read, const std::string& text) {
  const Model& m = models[index];
  if (m.name != read.name()) fuzz::fail("an element name changed", text);
  std::string last;
  size_t count = 0;
  for (pugi::xml_attribute a : read.attributes()) {
    auto it = m.attrs.find(a.name());
    if (it == m.attrs.end()) fuzz::fail("an attribute that was not set", text);
    if (count++ > 0 && last >= a.name()) fuzz::fail("attributes not sorted by name", text);
    last = a.name();
    if (read_back(it->second, true) != a.value()) fuzz::fail("an attribute value changed", text);
  }
  if (count != m.attrs.size()) fuzz::fail("an attribute went missing", text);
  std::string data;
  size_t children = 0;
  for (pugi::xml_node n : read.children()) {
    if (n.type() == pugi::node_pcdata) {
      data += n.value();
    } else if (n.type() == pugi::node_element) {
      if (children == m.children.size()) fuzz::fail("an element that was not added", text);
      compare(models, m.children[children++], n, text);
    } else {
      fuzz::fail("a node that is no element and no text", text);
    }
  }
  if (children != m.children.size()) fuzz::fail("an element went missing", text);
  if (data != expected_data(m)) fuzz::fail("a text or the layout around it changed", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto pick = [&](const auto& names) { return names[in.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)]; };

  XmlDoc doc;
  std::vector<XmlNode> nodes{doc.make_node(pick(kNames))};
  std::vector<Model> models{{nodes[0].name().str()}};
  std::vector<size_t> path{0};
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
    const auto any_node = [&] { return in.ConsumeIntegralInRange<size_t>(0, nodes.size() - 1); };
    const int action = in.ConsumeIntegralInRange(0, 4);
    switch (action) {
      case 0:
      case 1: {  // a child of the current node, which 0 makes the current one
        const size_t parent = path.back();
        const char* name = pick(kNames);
        nodes.push_back(nodes[parent].add_child(name));
        models.push_back({name, {}, {}, {}, models[parent].depth + 1});
        models[parent].children.push_back(nodes.size() - 1);
        if (action == 0) path.push_back(nodes.size() - 1);
        break;
      }
      case 2:
        if (path.size() > 1) path.pop_back();
        break;
      case 3: {
        const size_t i = any_node();
        models[i].text = in.ConsumeRandomLengthString(64);
        nodes[i].set_text(models[i].text);
        break;
      }
      default: {
        const size_t i = any_node();
        const char* name = pick(kAttrNames);
        models[i].attrs[name] = in.ConsumeRandomLengthString(64);
        nodes[i].set_attr(name, models[i].attrs[name]);
      }
    }
  }

  const std::string text = print_report_xml(nodes[0]);
  std::string streamed;
  write_report_xml(nodes[0], [&](std::string_view piece) { streamed.append(piece); });
  if (streamed != text) fuzz::fail("the streamed text differs from the printed one", text);
  constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" ?>\n";
  if (text.compare(0, kDeclaration.size(), kDeclaration) != 0 || text.back() != '\n') {
    fuzz::fail("not the report's first and last line", text);
  }
  pugi::xml_document read;
  fuzz::load_xml(text, read, pugi::parse_default | pugi::parse_ws_pcdata);
  compare(models, 0, read.document_element(), text);
  return 0;
}

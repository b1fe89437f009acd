// A compact XML element tree: every node of one document in contiguous storage, names
// interned, texts in one arena. Nodes are handles (document, index) and stay valid
// while their document lives; children are only ever appended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/name.hpp"

namespace ostrel {

class XmlDoc;

class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(XmlDoc* doc, uint32_t index) : doc_(doc), index_(index) {}

  explicit operator bool() const { return doc_ != nullptr; }
  XmlDoc* doc() const { return doc_; }
  uint32_t index() const { return index_; }

  Name name() const;
  std::string_view text() const;
  void set_text(std::string_view text);
  // Sets an attribute, replacing a present one of that name.
  void set_attr(Name name, std::string_view value);
  std::vector<std::pair<Name, std::string_view>> attrs() const;
  std::string attr(Name name) const;  // empty when absent

  // Adds a new last child and returns it.
  XmlNode add_child(Name name);
  std::vector<XmlNode> children() const;
  size_t child_count() const;
  XmlNode first_child() const;
  XmlNode next_sibling() const;

  friend bool operator==(XmlNode a, XmlNode b) { return a.doc_ == b.doc_ && a.index_ == b.index_; }

 private:
  XmlDoc* doc_ = nullptr;
  uint32_t index_ = 0;
};

class XmlDoc {
 public:
  XmlDoc() = default;
  XmlDoc(const XmlDoc&) = delete;
  XmlDoc& operator=(const XmlDoc&) = delete;

  // Makes a node without a parent; the first one made is the document's root.
  XmlNode make_node(Name name);
  XmlNode root() { return node_count_ == 0 ? XmlNode() : XmlNode(this, 0); }
  size_t node_count() const { return node_count_; }

 private:
  friend class XmlNode;
  static constexpr uint32_t kNone = UINT32_MAX;
  // Nodes live in chunks that never move, so that growing never copies them.
  static constexpr uint32_t kChunkBits = 14;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  struct Node {
    uint32_t name;  // the Name's id
    uint32_t text_begin = 0, text_size = 0;
    uint32_t attr_begin = 0, attr_count = 0;
    uint32_t first_child = kNone, last_child = kNone, next_sibling = kNone;
  };
  struct Attr {
    Name name;
    uint32_t value_begin, value_size;
  };
  Node& node(uint32_t i) { return node_chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }
  const Node& node(uint32_t i) const { return node_chunks_[i >> kChunkBits][i & (kChunkSize - 1)]; }
  // Stores text in the arena and answers its begin; a short text stored before is shared.
  uint32_t store_text(std::string_view text);
  std::string_view text_at(uint32_t begin, uint32_t size) const {
    return std::string_view(arena_).substr(begin, size);
  }

  std::vector<std::unique_ptr<Node[]>> node_chunks_;
  size_t node_count_ = 0;
  std::vector<Attr> attrs_;
  std::string arena_;
  // Short texts by content: begin << 8 | size, plus one, in an open-addressing table.
  std::vector<uint64_t> shared_texts_;
  size_t shared_count_ = 0;
};

using XmlDocPtr = std::shared_ptr<XmlDoc>;

}  // namespace ostrel

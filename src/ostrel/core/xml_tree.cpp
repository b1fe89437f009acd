/*
 * Stores a document as flat arrays that refer to each other by 32-bit positions: nodes link to
 * children and siblings by index, and texts and attribute values are ranges of one character
 * arena. XmlNode's methods look their node up through the document on each call, so a handle stays
 * two plain fields. Everything written goes through store_text, which only appends, so replaced
 * values keep their room in the arena. Views handed out by text() and attrs() point into that
 * arena and may dangle once more text is stored.
 */
#include "ostrel/core/xml_tree.hpp"

#include <algorithm>
#include <stdexcept>

namespace ostrel {

namespace {
// Must stay below 256, since a table entry keeps the size in its low 8 bits.
constexpr size_t kMaxSharedText = 64;
}  // namespace

uint32_t XmlDoc::store_text(std::string_view text) {
  // Keeps every begin and size within 32 bits.
  if (arena_.size() + text.size() > UINT32_MAX) throw std::length_error("XML document too large");
  auto append = [&] {
    auto begin = static_cast<uint32_t>(arena_.size());
    arena_.append(text);
    return begin;
  };
  if (text.empty() || text.size() > kMaxSharedText) return append();
  // Reports repeat their short texts (times, results, file names) over and over.
  if (2 * (shared_count_ + 1) > shared_texts_.size()) {
    // The table starts at 1024 slots and doubles before it would be more than half full, at the
    // 513th text for 1024. The size stays a power of two, which the masks rely on, and free slots
    // remain, so that probing ends.
    std::vector<uint64_t> old(std::max<size_t>(1024, 2 * shared_texts_.size()), 0);
    old.swap(shared_texts_);
    for (uint64_t entry : old) {
      if (!entry) continue;
      const auto begin = static_cast<uint32_t>((entry - 1) >> 8);
      const auto size = static_cast<uint32_t>((entry - 1) & 0xFF);
      // The slot depends on the table size, so each entry is hashed again. Entries differ in
      // content, so a free slot is all that is needed.
      size_t slot = std::hash<std::string_view>()(text_at(begin, size)) & (shared_texts_.size() - 1);
      while (shared_texts_[slot]) slot = (slot + 1) & (shared_texts_.size() - 1);
      shared_texts_[slot] = entry;
    }
  }
  size_t slot = std::hash<std::string_view>()(text) & (shared_texts_.size() - 1);
  // Probes until the text is found or a free slot shows that it is new; that slot then takes the
  // entry.
  for (; shared_texts_[slot]; slot = (slot + 1) & (shared_texts_.size() - 1)) {
    const uint64_t entry = shared_texts_[slot] - 1;
    const auto begin = static_cast<uint32_t>(entry >> 8);
    if ((entry & 0xFF) == text.size() && text_at(begin, static_cast<uint32_t>(text.size())) == text) return begin;
  }
  const uint32_t begin = append();
  // For begin 300 and size 5 the entry is 300 * 256 + 5 + 1 = 76806; taking one off gives back 300
  // from the high bits and 5 from the low ones. Zero marks a free slot.
  shared_texts_[slot] = (uint64_t{begin} << 8 | text.size()) + 1;
  ++shared_count_;
  return begin;
}

XmlNode XmlDoc::make_node(Name name) {
  // The index kNone means "no node" in the links, so it is never given out.
  if (node_count_ >= kNone) throw std::length_error("XML document too large");
  const auto index = static_cast<uint32_t>(node_count_);
  // Indexes 0, 16384, 32768 and so on open a new chunk, which must exist before node(index) is
  // used.
  if ((index & (kChunkSize - 1)) == 0) node_chunks_.push_back(std::make_unique<Node[]>(kChunkSize));
  node(index) = Node{name.id()};
  ++node_count_;
  return XmlNode(this, index);
}

Name XmlNode::name() const { return Name::from_id(doc_->node(index_).name); }

std::string_view XmlNode::text() const {
  const auto& n = doc_->node(index_);
  return doc_->text_at(n.text_begin, n.text_size);
}

void XmlNode::set_text(std::string_view text) {
  uint32_t begin = doc_->store_text(text);
  auto& n = doc_->node(index_);
  n.text_begin = begin;
  n.text_size = static_cast<uint32_t>(text.size());
}

void XmlNode::set_attr(Name name, std::string_view value) {
  uint32_t begin = doc_->store_text(value);
  auto& attrs = doc_->attrs_;
  auto& n = doc_->node(index_);
  for (uint32_t i = 0; i < n.attr_count; ++i) {
    auto& a = attrs[n.attr_begin + i];
    if (a.name == name) {
      a.value_begin = begin;
      a.value_size = static_cast<uint32_t>(value.size());
      return;
    }
  }
  // A node's attributes stay contiguous: move them to the end unless they are there.
  if (n.attr_count > 0 && n.attr_begin + n.attr_count != attrs.size()) {
    // With 5 attributes stored and this node's 2 at position 0, both are copied to 5 and 6, and
    // the new one lands at 7. The old entries stay behind unused.
    auto old = n.attr_begin;
    n.attr_begin = static_cast<uint32_t>(attrs.size());
    for (uint32_t i = 0; i < n.attr_count; ++i) attrs.push_back(attrs[old + i]);
  } else if (n.attr_count == 0) {
    n.attr_begin = static_cast<uint32_t>(attrs.size());
  }
  attrs.push_back(XmlDoc::Attr{name, begin, static_cast<uint32_t>(value.size())});
  ++n.attr_count;
}

std::vector<std::pair<Name, std::string_view>> XmlNode::attrs() const {
  const auto& n = doc_->node(index_);
  std::vector<std::pair<Name, std::string_view>> out;
  out.reserve(n.attr_count);
  for (uint32_t i = 0; i < n.attr_count; ++i) {
    const auto& a = doc_->attrs_[n.attr_begin + i];
    out.emplace_back(a.name, doc_->text_at(a.value_begin, a.value_size));
  }
  return out;
}

// Returns a copy, which later writes to the document cannot invalidate. An absent attribute and
// one set to empty text look the same here.
std::string XmlNode::attr(Name name) const {
  for (auto& [k, v] : attrs())
    if (k == name) return std::string(v);
  return {};
}

XmlNode XmlNode::add_child(Name name) {
  XmlNode child = doc_->make_node(name);
  auto& n = doc_->node(index_);
  // Keeping the last child makes an append cost the same however many children there are.
  if (n.last_child == XmlDoc::kNone) {
    n.first_child = child.index_;
  } else {
    doc_->node(n.last_child).next_sibling = child.index_;
  }
  n.last_child = child.index_;
  return child;
}

XmlNode XmlNode::first_child() const {
  auto i = doc_->node(index_).first_child;
  return i == XmlDoc::kNone ? XmlNode() : XmlNode(doc_, i);
}

XmlNode XmlNode::next_sibling() const {
  auto i = doc_->node(index_).next_sibling;
  return i == XmlDoc::kNone ? XmlNode() : XmlNode(doc_, i);
}

std::vector<XmlNode> XmlNode::children() const {
  std::vector<XmlNode> out;
  for (XmlNode c = first_child(); c; c = c.next_sibling()) out.push_back(c);
  return out;
}

size_t XmlNode::child_count() const {
  size_t n = 0;
  for (XmlNode c = first_child(); c; c = c.next_sibling()) ++n;
  return n;
}

}  // namespace ostrel

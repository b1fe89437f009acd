// An ordered list of texts, written as one XML element per item under the list's tag,
// directly under the owner's node; the list itself leaves no element.
#pragma once

#include <string>
#include <vector>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class PlainList : public OstrelNode {
 public:
  explicit PlainList(Name tag) : OstrelNode(tag) {}

  void append(std::string item) { items.push_back(std::move(item)); }
  void extend(const std::vector<std::string>& more) { items.insert(items.end(), more.begin(), more.end()); }
  size_t size() const { return items.size(); }
  void generate_dom(XmlNode parent) const override;

  std::vector<std::string> items;
};

}  // namespace ostrel

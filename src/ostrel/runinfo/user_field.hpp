// A user-defined field of the run information: a value under a name of the user's
// choosing, written as one "userField" element (name as attribute, value as text).
// Owned by the run information that holds it.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class UserField : public OstrelNode {
 public:
  UserField() : UserField(Mapping{}) {}
  // Named arguments: attrs (only its "name" entry is taken) and value; others are ignored.
  explicit UserField(const Mapping& kwargs);
  // name and value, both optional texts; a failed check changes nothing.
  void set_args(const Mapping& kwargs);
  void generate_dom(XmlNode parent) const override;
};

}  // namespace ostrel

// The common working of the named-value records (UserField, VantryAttribute): the name
// lives in the attribute "name", the value in the field "value".
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel::named_value {

// Sets attrs to {name: ""} (or the "name" entry of the named argument attrs) and value.
void init(OstrelNode& node, const Mapping& kwargs);
// Checks name and value as optional texts, then stores those present.
void set_args(OstrelNode& node, const Mapping& kwargs);
// One element named by the tag, attrs as attributes, the value's text form as text.
void generate_dom(const OstrelNode& node, XmlNode parent);

}  // namespace ostrel::named_value

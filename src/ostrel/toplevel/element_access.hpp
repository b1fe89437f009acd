// Reading elements out of the report tree by field, for the report writers that walk a
// finished tree and the elements that reach their neighbours: a missing element is an
// AttributeError or TypeError worded the way the clients' language words it, never a null
// pointer. Stateless.
#pragma once

#include <string>

#include "ostrel/core/error.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// The element that the field of owner holds. Throws AttributeError when owner is null,
// lacks the field, or the field holds no element.
OstrelNode& element_field(const OstrelNode* owner, Name field);

// The element that v holds, as a T. Throws TypeError when v holds no element of class T.
template <class T>
const T& element_as(const Value& v) {
  if (const T* e = v.node_as<T>()) return *e;
  throw TypeError("expected " + std::string(v.is_node() ? "another element" : "an element") + ", got " +
                  (v.is_node() ? v.as_node()->str() : std::string(kind_name(v))));
}

}  // namespace ostrel

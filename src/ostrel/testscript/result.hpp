// The outcome of one report context: a value (normally a result word) and a mode
// ("auto" or "override"), both stored as given. Owned for life by its context, which
// changes it only through set_args. Written as <result mode="...">value</result>.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Result : public OstrelNode {
 public:
  Result();
  // Takes a result struct: mode (optional text), value (mandatory text); other members
  // are ignored. Checks first, so a refused call changes nothing.
  void set_args(const Mapping& kwargs);
  // The members of a request's `result`, which must be a struct: any other kind, nil
  // included, is a TypeMismatchError that names `result`.
  static const Mapping& members_of(const Value& result);
  void generate_dom(XmlNode parent) const override;

  const Value& value() const { return get(field::value); }
  // The mode; nil when it was removed from the attributes.
  const Value& mode() const;
};

// The value of element's result record. Throws AttributeError when it has none.
const Value& result_value_of(const OstrelNode& element);

}  // namespace ostrel

// A file of the user's job to attach to the report mail: `location` holds its path.
// The test suite makes and owns them; the holder sets `location` directly.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class MailFile : public OstrelNode {
 public:
  MailFile();
  // <mailFile>location</mailFile>, never with attributes.
  void generate_dom(XmlNode parent) const override;

  const Value& location() const { return get(field::location); }
};

}  // namespace ostrel

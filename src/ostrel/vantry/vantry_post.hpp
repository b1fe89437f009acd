// One posting of the job's results to Vantry: status, command and, when the importer
// failed, its error. Held by the suite's Vantry settings as "post".
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class VantryPost : public OstrelNode {
 public:
  VantryPost() : VantryPost(Mapping{}) {}
  // Named arguments status, cmd ("" unless given) and error (no value unless given),
  // stored unchecked; others are ignored.
  explicit VantryPost(const Mapping& kwargs);
  // status, cmd and error, all optional texts; a failed check changes nothing.
  void set_args(const Mapping& kwargs);
  // Throws what set_args would throw for kwargs.
  static void check_args(const Mapping& kwargs);
};

}  // namespace ostrel

// The Vantry settings of a test suite: DNS name, the posting record, the background
// flag and the global attributes of the result file. Owned by the test suite.
#pragma once

#include "ostrel/vantry/vantry_post.hpp"

namespace ostrel {

class Vantry : public OstrelNode {
 public:
  Vantry();
  // Takes the set_vantry struct without clienthost and pid: post (a mapping) goes to
  // the post record's set_args, each mapping of attributes becomes one more
  // VantryAttribute, in order. A post or attribute that is no mapping raises TypeError;
  // a refused call (that or a failed check of post or of an attribute) changes nothing.
  void set_args(const Mapping& kwargs);
  VantryPost& post() const { return *node<VantryPost>(field::post); }
  const List& attributes() const { return get(field::attributes).as_list(); }
};

}  // namespace ostrel

// The init information of a test suite: job name and id, submitter, image, release,
// testbed, hosts, parameters and product-family tree.
#pragma once

#include "ostrel/toplevel/plain_list.hpp"
#include "ostrel/tsinitinfo/params/params.hpp"
#include "ostrel/tsinitinfo/zolttree/zolt_tree.hpp"

namespace ostrel {

class TsInitInfo : public OstrelNode {
 public:
  TsInitInfo();
  // Takes whole request structs; members it does not use are ignored, and so are those of a
  // kind it does not keep, with a warning; the text members take any plain value as its
  // text (request_members.hpp). host (one value) is appended to hosts; params and
  // zolt (mappings) go to those records. A refused request stores nothing.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);

  PlainList& hosts() const { return *node<PlainList>(field::hosts); }
  Params& params() const { return *node<Params>(field::params); }
  ZoltTree& zolt() const { return *node<ZoltTree>(field::zolt); }
};

}  // namespace ostrel

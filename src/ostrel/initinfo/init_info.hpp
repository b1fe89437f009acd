// The init information of a testcase, subtest or case group.
#pragma once

#include "ostrel/initinfo/id/id.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/run_items.hpp"

namespace ostrel {

class InitInfo : public OstrelNode {
 public:
  InitInfo();
  // Takes whole request structs; members it does not use are ignored, and so are those of a
  // kind it does not keep, with a warning; the text members take any plain value as its
  // text (request_members.hpp). logfile is a text (the file's path) or a mapping
  // of the slice (LogFile::set_from_request); xref and id are mappings for their records.
  // A refused request stores nothing.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);

  Id& id() const { return *node<Id>(field::id); }
  LogFile& logfile() const { return *node<LogFile>(field::logfile); }
  XRef& xref() const { return *record<XRef>(field::xref); }
};

}  // namespace ostrel

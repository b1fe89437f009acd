// The init information of a test script.
#pragma once

#include "ostrel/log_file.hpp"
#include "ostrel/testscriptinitinfo/script/script.hpp"

namespace ostrel {

class TestScriptInitInfo : public OstrelNode {
 public:
  TestScriptInitInfo();
  // Takes whole request structs; uses taskid and pargs (text members, request_members.hpp),
  // script (a mapping, for the script record) and logfile (as InitInfo does); members of
  // another kind are left out with a warning. A refused request stores nothing.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);

  Script& script() const { return *node<Script>(field::script); }
  LogFile& logfile() const { return *node<LogFile>(field::logfile); }
  List& orvhandlers() { return get_own(field::orvhandlers).as_list(); }
};

}  // namespace ostrel

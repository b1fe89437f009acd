// The init information of a test script.
#pragma once

#include "ostrel/log_file.hpp"
#include "ostrel/testscriptinitinfo/script/script.hpp"

namespace ostrel {

class TestScriptInitInfo : public OstrelNode {
 public:
  TestScriptInitInfo();
  // Takes whole request structs; uses taskid and pargs (text members, request_members.hpp), script (a mapping,
  // for the script record's set_args) and logfile (as InitInfo does); members of another
  // kind are left out with a warning. The records' own checks run before anything is stored.
  void set_args(const Mapping& kwargs);

  Script& script() const { return *node<Script>(field::script); }
  LogFile& logfile() const { return *node<LogFile>(field::logfile); }
  List& orvhandlers() { return get_own(field::orvhandlers).as_list(); }
};

}  // namespace ostrel

// The declaration of one harness handler for a test script: the handler's name, the
// kind of unit it serves ("testcase" or "section") and the criteria that invoke it.
// Appended to the script's init information by the harness-handler declaration
// request, which owns it from then on; never a context.
#pragma once

#include "ostrel/core/logging.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ScriptOrvHandler : public OstrelNode {
 public:
  static constexpr const char* kLoggerName = "zolt.ostrel.testscriptinitinfo.scriptorvhandler";

  ScriptOrvHandler() : ScriptOrvHandler(Mapping{}) {}
  // Named arguments name, type and criteria, stored unchecked except type, which must
  // be "testcase" (the default) or "section": any other value is logged and raises
  // InvalidOptionError. Others are ignored.
  explicit ScriptOrvHandler(const Mapping& kwargs);
  // name, criteria and type, all optional texts. After the check, name and criteria
  // are stored first, so a refused type leaves them stored and type unchanged.
  void set_args(const Mapping& kwargs);

 protected:
  const std::vector<Name>* children_list() const override;

 private:
  // Stores an accepted type; logs and raises InvalidOptionError otherwise.
  void set_type(const Value& type);

  Logger& log_;
};

}  // namespace ostrel

// Handler elements. An OrvHandler is one run of a harness handler under a testcase,
// subtest or script section; an InfraHandlerSection is one run of an infrastructure
// handler, its tag being the handler kind ("setupHandler", ...). Both are leaf
// contexts owned by their parent's list or slot; the parent link owns nothing.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/log_file.hpp"
#include "ostrel/runinfo/run_info.hpp"

namespace ostrel {

// The tags of the nine kinds of handler section, which are also their XML element names.
namespace handler_tag {
inline constexpr std::string_view kSetupHandler = "setupHandler";
inline constexpr std::string_view kPrerunHandler = "prerunHandler";
inline constexpr std::string_view kPostrunHandler = "postrunHandler";
inline constexpr std::string_view kReportHandler = "reportHandler";
inline constexpr std::string_view kPretestHandler = "pretestHandler";
inline constexpr std::string_view kPosttestHandler = "posttestHandler";
inline constexpr std::string_view kPretestcaseHandler = "pretestcaseHandler";
inline constexpr std::string_view kPosttestcaseHandler = "posttestcaseHandler";
inline constexpr std::string_view kCaseresultHandler = "caseresultHandler";
}  // namespace handler_tag

class OrvHandler : public OstrelNode {
 public:
  static constexpr const char* kTag = "orvhandler";

  // An empty tag gives "orvhandler". Start and stop times are those of construction
  // until start and stop renew them.
  explicit OrvHandler(Name tag = kTag);
  // name, condition: optional texts; checked first, so a refused call changes nothing.
  void set_args(const Mapping& kwargs);
};

// The init information of a handler section: only its log-file slice.
class InfraHandlerInitInfo : public OstrelNode {
 public:
  InfraHandlerInitInfo();
  LogFile& logfile() const { return *node<LogFile>(field::logfile); }
};

class InfraHandlerSection : public OstrelNode {
 public:
  static constexpr const char* kTag = "infrahandler";
  static constexpr const char* kNoName = "noname";

  // An empty tag gives "infrahandler"; a nil or empty name gives "noname".
  InfraHandlerSection() : InfraHandlerSection(Name(kTag)) {}
  explicit InfraHandlerSection(Name tag, const Value& name = nullptr);
  // The name that a section made with name gets.
  static Value name_for(const Value& name);

  // InfraHandlerSection(tag='...', name='...'), the values inserted unescaped.
  std::string str() const override;

  const Value& name() const { return get(field::name); }
  InfraHandlerInitInfo& initinfo() const { return *node<InfraHandlerInitInfo>(field::initinfo); }
  RunInfo& runinfo() const { return *node<RunInfo>(field::runinfo); }
};

}  // namespace ostrel

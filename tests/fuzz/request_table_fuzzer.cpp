// Drives the request table of a real ReportServer with a sequence of requests from four
// clients, built from the fuzzer's bytes: which client, which request, and the members of
// its struct (those that the request's help text names, with values of their usual kind,
// some dropped, replaced by any value or joined by others). Each request goes through the
// codec as a client would send it. Every answer must be a well-formed methodResponse and
// every fault one of the server's codes; after the sequence the XML reports are written and
// must be well-formed XML of XML 1.0 characters.
//
// Files stay in a work folder of the run under /dev/shm or /tmp: the log-view page and the
// Vantry file names are chosen from a few fixed ones, and no importer is set.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/rpc/dispatch_table.hpp"
#include "ostrel/server/remote_requests.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

using namespace ostrel;

namespace {

constexpr int kClients = 4;
constexpr int kMaxRequests = 64;
constexpr int kMaxDepth = 3;

const char* const kWords[] = {"passed", "failed", "errored", "skipped", "blocked", "aborted", "passx", "PASSED",
                              "unknown", "strict", "lenient", "auto", "override", "setup", "cleanup", "section",
                              "test", "commonSetup", "step", "1", "1.1", "0", "-1", "", "tc1", "st1", "a\"b<c>&'d",
                              "\xc3\xa9\xf0\x9f\x98\x80", "\x01\x1b[0m", "\r\n", "%s %d", "\xff\xfe", "password"};
const char* const kOddIds[] = {"a\"b", "<&>", "x'y", "\xc3\xa9\xf0\x9f\x98\x80", "\x01\t\r\n", "]]>", " "};
const char* const kSections[] = {"setup", "cleanup", "test", "section", "setup"};
const char* const kModes[] = {"strict", "lenient", "auto", "override", "STRICT"};
const char* const kLogging[] = {"", "filepertestcase", "singlefile", "other"};
const char* const kPrefixes[] = {"vantry", "run", "../outside", "a/b", "", ".."};

struct Work {
  std::string dir, logsdir, joblog, page;
};

const Work& work() {
  // Never destroyed: the exit handler below still needs it.
  static const Work* w = [] {
    // In memory where there is a tmpfs: every report is synced to disk.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/ostrel-fuzz-requests-XXXXXX";
    if (!mkdtemp(pattern.data())) fuzz::fail("cannot make the work folder", pattern);
    auto* made = new Work{pattern, pattern + "/logs", pattern + "/job.log", pattern + "/page.html"};
    std::ofstream(made->joblog) << "line one\nline two\n";
    std::atexit([] { std::filesystem::remove_all(work().dir); });
    setenv("OSTREL_LOGVIEW_TEMPLATES", OSTREL_LOGVIEW_TEMPLATES, 1);
    unsetenv("OSTREL_VANTRY_IMPORTER");
    return made;
  }();
  return *w;
}

// The parameter names that a request's help text shows: "name({a, b, ...})" gives the
// struct members a and b, "name(a, b)" the plain parameters a and b.
struct Shape {
  bool is_struct = false;
  std::vector<std::string> names;
};

Shape shape_of(std::string_view help) {
  Shape shape;
  const size_t open = help.find('(');
  const size_t close = help.find(')', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return shape;
  std::string_view inside = help.substr(open + 1, close - open - 1);
  if (const size_t brace = inside.find('{'); brace != std::string_view::npos) {
    shape.is_struct = true;
    inside = inside.substr(brace + 1, inside.find('}') - brace - 1);
  }
  while (!inside.empty()) {
    const size_t comma = inside.find(',');
    std::string_view name = inside.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (!name.empty() && name != "..." && name.find(':') == std::string_view::npos) shape.names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return shape;
}

template <size_t N>
const char* pick(FuzzedDataProvider& in, const char* const (&words)[N]) {
  return words[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

Value any_value(FuzzedDataProvider& in, int depth);

Value result_struct(FuzzedDataProvider& in) {
  Mapping result{{"value", pick(in, kWords)}};
  if (in.ConsumeBool()) result.set("mode", pick(in, kModes));
  return result;
}

Value any_value(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegralInRange<int64_t>(-3, 20);
    case 3: return in.ConsumeIntegral<int64_t>();
    case 4: return in.ConsumeFloatingPoint<double>();
    case 5: return pick(in, kWords);
    case 6: return in.ConsumeRandomLengthString(24);
    case 7: return DateTime{in.ConsumeIntegralInRange<int64_t>(0, int64_t{4} << 40)};
    case 8: return Binary{in.ConsumeRandomLengthString(8)};
    case 9: return result_struct(in);
    case 10: {
      List list;
      for (int n = depth < kMaxDepth ? in.ConsumeIntegralInRange(0, 3) : 0; n > 0; --n) {
        list.push_back(any_value(in, depth + 1));
      }
      return list;
    }
    default: {
      Mapping map;
      for (int n = depth < kMaxDepth ? in.ConsumeIntegralInRange(0, 3) : 0; n > 0; --n) {
        map.set(in.ConsumeBool() ? pick(in, kWords) : in.ConsumeRandomLengthString(8), any_value(in, depth + 1));
      }
      return map;
    }
  }
}

struct Client {
  Value host, pid;
};

Client client(int k) { return {k < 3 ? "h" : "g", std::to_string(k + 1)}; }

// A value of the kind that the request expects for a member or parameter of that name.
Value usual_value(FuzzedDataProvider& in, std::string_view request, const std::string& name, const Client& who) {
  // Ids are few, so that requests meet the elements of earlier ones, and often odd.
  const auto id = [&](const char* prefix) -> Value {
    if (in.ConsumeIntegralInRange(0, 3) == 0) return pick(in, kOddIds);
    return prefix + std::to_string(in.ConsumeIntegralInRange(0, 3));
  };
  if (name == "clienthost") return who.host;
  if (name == "pid") return in.ConsumeIntegralInRange(0, 15) ? who.pid : Value(std::stoi(who.pid.as_text()));
  if (name == "parenthost" || name == "parentpid") {
    const int k = std::stoi(who.pid.as_text()) - 1;
    if (k == 0) return "";
    const Client parent = client(in.ConsumeIntegralInRange(0, k - 1));
    return name == "parenthost" ? parent.host : parent.pid;
  }
  if (name == "logfilepath") {
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: return "";
      case 1: return work().dir + "/missing.log";
      case 2: return work().logsdir + "/server.log";
      default: return work().joblog;
    }
  }
  if (name == "file") return in.ConsumeBool() ? work().page : work().dir + "/nowhere/page.html";
  if (name == "filename") return pick(in, kPrefixes);
  if (name == "result") return request == "add_checkpoint" ? Value(pick(in, kWords)) : result_struct(in);
  if (name == "sectionid") return pick(in, kSections);
  if (name == "mode") return pick(in, kModes);
  if (name == "logging") return pick(in, kLogging);
  if (name == "continue_" || name == "post" || name == "bgPost" || name == "unittest") return in.ConsumeBool();
  if (name == "errors" || name == "jobs" || name == "generations") return in.ConsumeIntegralInRange(-1, 3);
  if (name == "packages") return List{List{id("pkg"), "1.0"}, List{id("pkg"), "2.0"}};
  if (name == "tcid") return id("tc");
  if (name == "subtcid") return id("st");
  if (name == "id" || name == "index") return id("");
  if (name == "name" || name == "taskid") return id("n");
  return in.ConsumeBool() ? Value(pick(in, kWords)) : any_value(in, 1);
}

// The parameters of one request of who: usual values by name, then a few changes.
List parameters(FuzzedDataProvider& in, const RemoteRequest& row, const Client& who) {
  const Shape shape = shape_of(row.help);
  List params;
  if (shape.is_struct) {
    Mapping members{{"clienthost", who.host}, {"pid", who.pid}};
    for (const std::string& name : shape.names) members.set(name, usual_value(in, row.name, name, who));
    // Mostly none; else a member dropped or given any value, or one more member.
    for (int changes = in.ConsumeIntegralInRange(0, 7) - 4; changes > 0; --changes) {
      const size_t at = in.ConsumeIntegralInRange<size_t>(0, members.size() - 1);
      const std::string name = (members.begin() + static_cast<long>(at))->first;
      switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: members.erase(name); break;
        case 1: members.set(name, any_value(in, 1)); break;
        default: members.set(in.ConsumeBool() ? pick(in, kWords) : in.ConsumeRandomLengthString(12), any_value(in, 1));
      }
      if (members.empty()) break;
    }
    if (row.arity.max > 0) params.push_back(std::move(members));
  } else {
    for (const std::string& name : shape.names) params.push_back(usual_value(in, row.name, name, who));
  }
  // Now and then a wrong count, or a plain value in place of the struct.
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: params.push_back(any_value(in, 1)); break;
    case 1: if (!params.empty()) params.pop_back(); break;
    case 2: if (!params.empty()) params[0] = any_value(in, 1); break;
    default: break;
  }
  return params;
}

// The requests that a client sends in a context of that tag when all goes well.
const std::vector<std::string_view>& requests_in(std::string_view tag) {
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"?", {"register_client"}},
      {"", {"start_testsuite"}},
      {"testsuite", {"start_jobrun", "start_setuphandler", "start_prerunhandler", "start_postrunhandler",
                     "start_reporthandler", "start_clean", "generate_html_logs", "stop_testsuite"}},
      {"jobrun", {"start_testscript", "generate_script_report", "stop_jobrun"}},
      {"testscript", {"start_testcase", "start_commonsetup", "start_commonverify", "start_commonmodify",
                      "start_commoncleanup", "start_pretesthandler", "start_posttesthandler",
                      "add_testscript_orvhandler", "set_result", "stop_testscript"}},
      {"testcase", {"start_scriptsection", "start_subtest", "start_pretestcasehandler", "start_posttestcasehandler",
                    "start_caseresulthandler", "start_orvhandler", "set_vantryextra", "set_result", "stop_testcase"}},
      {"subtest", {"start_scriptsection", "start_caseresulthandler", "set_result", "stop_subtest"}},
      {"section", {"start_scriptstep", "add_checkpoint", "start_orvhandler", "set_result", "stop_scriptsection"}},
      {"commonSetup", {"start_sharedsubsection", "set_result", "stop_commonsetup"}},
      {"commonVerify", {"start_sharedsubsection", "set_result", "stop_commonverify"}},
      {"commonModify", {"start_sharedsubsection", "set_result", "stop_commonmodify"}},
      {"commonCleanup", {"start_sharedsubsection", "set_result", "stop_commoncleanup"}},
      {"subSection", {"start_scriptstep", "set_result", "stop_sharedsubsection"}},
      {"step", {"start_scriptstep", "stop_scriptstep"}},
      {"orvhandler", {"set_runinfo", "stop_orvhandler"}},
      {"clean", {"stop_clean"}},
      {"setupHandler", {"stop_setuphandler"}},
      {"prerunHandler", {"stop_prerunhandler"}},
      {"postrunHandler", {"stop_postrunhandler"}},
      {"reportHandler", {"stop_reporthandler"}},
      {"pretestHandler", {"stop_pretesthandler"}},
      {"posttestHandler", {"stop_posttesthandler"}},
      {"pretestcaseHandler", {"stop_pretestcasehandler"}},
      {"posttestcaseHandler", {"stop_posttestcasehandler"}},
      {"caseresultHandler", {"stop_caseresulthandler"}},
  };
  static const std::vector<std::string_view> none;
  const auto it = table.find(tag == "setup" || tag == "cleanup" ? "section" : tag);
  return it == table.end() ? none : it->second;
}

// The tag of who's current context: "" for none, "?" for a client that is not registered
// or has been terminated.
std::string tag_of_context(const ReportServer& server, const Client& who) {
  try {
    const NodePtr ctx = server.state().current_context(who.host, who.pid);
    return ctx ? ctx->get_tag().str() : "";
  } catch (const std::exception&) {
    return "?";
  }
}

// Sends one request through the codec and checks the answer; true when it is no fault.
bool send(rpc::DispatchTable& table, std::string_view method, const List& params) {
  const std::string answer = table.answer(rpc::write_method_call(method, params));
  const int code = fuzz::check_method_response(answer);
  if (code != 0 && code != 1 && (code < 100 || code > 111)) fuzz::fail("fault code outside the server's", answer);
  return code == 0;
}

void check_report_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  fuzz::check_xml_text(text, path.c_str());
}

// The suite and the job run of client 1, a test script for client 2 and client 4.
void open_job(rpc::DispatchTable& table) {
  auto who = [](int k) { return Mapping{{"clienthost", client(k).host}, {"pid", client(k).pid}}; };
  for (int k = 0; k < kClients; ++k) {
    const Client parent = client(k == 3 ? 0 : k - 1);
    send(table, "register_client", {client(k).host, client(k).pid, k ? parent.host : "", k ? parent.pid : ""});
  }
  Mapping suite = who(0);
  suite.set("jobname", "job");
  suite.set("submitter", "me");
  suite.set("archivefile", "a.zip");
  send(table, "start_testsuite", {suite});
  send(table, "start_jobrun", {who(0)});
  for (int k : {1, 3}) {
    Mapping script = who(k);
    script.set("logfilepath", work().joblog);
    script.set("taskid", "t" + std::to_string(k));
    send(table, "start_testscript", {script});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::remove_all(work().logsdir);
  {
    ReportServer server(work().logsdir, "server.log");
    rpc::DispatchTable table;
    register_remote_requests(server, table);
    const auto rows = remote_requests();

    // A job is mostly context requests.
    static const std::vector<const RemoteRequest*> context_rows = [&] {
      std::vector<const RemoteRequest*> found;
      for (const RemoteRequest& row : rows) {
        if (row.name.starts_with("start_") || row.name.starts_with("stop_") || row.name == "set_result") {
          found.push_back(&row);
        }
      }
      return found;
    }();

    FuzzedDataProvider in(data, size);
    // In strict mode the first wrong request terminates its client, so lenient often.
    if (in.ConsumeBool()) send(table, "set_mode", {Mapping{{"mode", "lenient"}}});
    if (in.ConsumeBool()) open_job(table);
    for (int n = 0; n < kMaxRequests && in.remaining_bytes() > 0; ++n) {
      const Client who = client(in.ConsumeIntegralInRange(0, kClients - 1));
      // Half of the requests fit the client's context, a quarter are context requests.
      const RemoteRequest* row = nullptr;
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1:
          if (const auto& fitting = requests_in(tag_of_context(server, who)); !fitting.empty()) {
            row = find_remote_request(fitting[in.ConsumeIntegralInRange<size_t>(0, fitting.size() - 1)]);
            break;
          }
          [[fallthrough]];
        case 2: row = context_rows[in.ConsumeIntegralInRange<size_t>(0, context_rows.size() - 1)]; break;
        default: row = &rows[in.ConsumeIntegralInRange<size_t>(0, rows.size() - 1)];
      }
      if (!row) fuzz::fail("a request that the table does not offer", "");
      send(table, row->name, parameters(in, *row, who));
    }

    const Value runner = Mapping{{"clienthost", "h"}, {"pid", "1"}};
    if (!send(table, "generate_xml_reports", {runner})) fuzz::fail("the XML reports were not written", "");
    check_report_file(work().logsdir + "/ResultsDetails.xml");
    check_report_file(work().logsdir + "/ResultsSummary.xml");
    if (send(table, "generate_xunit", {runner})) check_report_file(work().logsdir + "/xunit.xml");
  }
  get_logger("zolt.ostrel").close_handlers();
  return 0;
}

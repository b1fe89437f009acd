// Plays the job runner for one small example job: starts a report server in this process,
// registers as its first client and reports a whole test suite with fixed example values,
// launching testscriptclient from the scripts directory while the job run is open. Prints
// the suite's summary detail before and after the suite closes, writes the XML reports into
// the logs directory (the setting OSTREL_SIM_LOGSDIR, default /tmp/new_ostrel/) and stops
// the server. Takes no options; arguments are ignored. A failure ends it with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "dev_program.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/toplevel/setup_logger.hpp"

using namespace ostrel;

namespace {

constexpr const char* kLogsDirVariable = "OSTREL_SIM_LOGSDIR";
constexpr const char* kDefaultLogsDir = "/tmp/new_ostrel/";
constexpr const char* kLogFileName = "logfile.log";

std::string logs_dir() {
  const char* setting = std::getenv(kLogsDirVariable);
  return setting && *setting ? setting : kDefaultLogsDir;
}

// The job runner makes the test scripts' log file, which the server measures; an existing
// file is kept as it is, and a link in its place is refused.
void prepare_script_log() {
  int fd = open(dev::kScriptLog, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw OSError(std::string("cannot create ") + dev::kScriptLog + ": " + std::strerror(errno));
  close(fd);
}

// A printed answer and, when asked, a line naming its kind.
void print_answer(const Value& answer, bool with_kind) {
  std::cout << repr(answer) << std::endl;
  if (with_kind) std::cout << "<class '" << kind_name(answer) << "'>" << std::endl;
}

Value result(std::string_view mode, std::string_view value) {
  return Mapping{{"mode", mode}, {"value", value}};
}

Value xref() { return Mapping{{"file", "/init/info/file"}, {"line", 30}}; }

void report_the_job(OrvClient& orv) {
  orv.start_testsuite({{"jobname", "job1"}, {"submitter", "exampleuser"}, {"archivefile", "somedir/somefile.log"}});
  orv.add_zolt_packages({{"packages", List{List{"Linkor", "1.1"}, List{"Harnix", "1.2"}}}});
  orv.set_vantry({{"dnsname", "resultsdb"},
                  {"post", Mapping{{"status", "aStatus"}, {"cmd", "aCmd"}}},
                  {"bgPost", false},
                  {"attributes", List{Mapping{{"name", "input_a"}, {"value", "value_a"}},
                                      Mapping{{"name", "input_b"}, {"value", "value_b"}},
                                      Mapping{{"name", "input_c"}, {"value", "value_c"}}}}});
  orv.start_clean();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  orv.set_initinfo({{"script", "aScript"}, {"pargs", "pargs"}});
  orv.set_runinfo({{"comment", "aComment"}});
  orv.stop_clean();
  orv.set_initinfo({{"host", "aHost"},
                    {"params", Mapping{{"cli", "aCli"},
                                       {"errors", "10"},
                                       {"reason", "aReason"},
                                       {"type", "aReportType"},
                                       {"pilo", Mapping{{"alignment", true}, {"traceback", false}}}}}});
  orv.set_zolt({{"path", "/aPath/"}, {"version", "5.3.0"}, {"packages", List{List{"aPackage", "1.0"}}}});
  orv.start_jobrun();

  dev::wait_for(dev::launch("testscriptclient", orv));

  orv.start_testscript({{"logfilepath", dev::kScriptLog}});
  orv.set_initinfo({{"script", Mapping{{"version", "1.1"}}}});
  orv.start_commonsetup({{"logfilepath", dev::kScriptLog}});
  orv.start_sharedsubsection({{"name", "comsubsec1"}});
  orv.stop_sharedsubsection();
  orv.stop_commonsetup();
  orv.start_testcase({{"tcid", "some_tc_id1"},
                      {"logfilepath", dev::kScriptLog},
                      {"comment", "starting our beautiful testcase2"}});
  orv.set_initinfo({{"name", "initinfo_name"},
                    {"description", "initinfo_description"},
                    {"fwversion", "initinfo_fwversion"},
                    {"hwversion", "initinfo_hwversion"},
                    {"swversion", "initinfo_swversion"},
                    {"tstversion", "initinfo_tstversion"},
                    {"interface", "initinfo_interface"},
                    {"platform", "platform"},
                    {"pargs", "initinfo_pargs"},
                    {"dut", "initinfo_dut"},
                    {"logfile", Mapping{{"begin", "55"}, {"size", "10"}}},
                    {"xref", xref()},
                    {"id", Mapping{{"variance", "id_variance"}, {"testplan", "id_testplan"}}}});
  orv.set_result({{"result", result("override", "passed")}});
  orv.add_userfield({{"name", "userFieldName"}, {"value", "aSuperValue"}});
  orv.start_pretestcasehandler({{"name", "apretestcasehandler"}});
  orv.stop_pretestcasehandler();
  orv.start_scriptsection({{"sectionid", "aTestcaseSection"}, {"logfilepath", dev::kScriptLog}, {"xref", xref()}});
  orv.add_checkpoint({{"name", "aTestcaseaCheckpoint"}, {"result", "Pass"}});
  orv.add_checkpoint({{"name", "aTestcaseCheckpoint2"}, {"result", "Pass"}});
  orv.get_tc_result({{"tcid", "some_tc_id1"}});
  orv.stop_scriptsection();
  orv.stop_testcase();
  orv.stop_testscript();
  orv.stop_jobrun();

  print_answer(orv.get_summary_detail(), true);
  orv.set_summary({{"passed", 1}, {"failed", 4}, {"skipped", 1}});
  orv.stop_testsuite();
  print_answer(orv.get_summary_detail(), false);
  orv.generate_xml_reports();
}

}  // namespace

int main() {
  return dev::run_program("taskmill_sim", [] {
    setup_logger();
    ReportServer server(logs_dir(), kLogFileName);
    // The serving child is this program's daemon: should a step fail, it ends when the
    // program exits.
    ReportServer::Started started = server.start_server();
    prepare_script_log();
    OrvClient orv(started.port, started.host);
    orv.connect();
    report_the_job(orv);
    server.terminate_server();
  });
}

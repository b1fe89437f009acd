/*
 * Checks the remote requests as clients reach them: their names, help texts, arity, tracing and
 * faults. SetUp binds the requests to a real server in a dispatch table, and the tests compare
 * that table with the rows of remote_requests() or call through it. Tracing is judged from the log
 * records the fixture captures, so a test that counts them clears the capture first.
 */
#include "ostrel/server/remote_requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ostrel/core/logging.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/rpc/fault_info.hpp"
#include "ostrel/server/report_server.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

// A real server and its remote requests in a dispatch table.
class RemoteRequestsTest : public testing::RealServerTest {
 protected:
  // The base SetUp has to run first, because the requests are bound to the server it provides.
  void SetUp() override {
    testing::RealServerTest::SetUp();
    register_remote_requests(server(), table_);
  }

  // Counts the captured records that equal the entry line of this request exactly, so exit lines
  // and other messages do not count.
  int entries(std::string_view name) const {
    std::string line = "############### Entering " + std::string(name) + " ###############";
    int n = 0;
    for (const auto& r : capture_->records()) n += r.message == line;
    return n;
  }

  rpc::DispatchTable table_;
};

TEST_F(RemoteRequestsTest, RowsAreOfferedUnderTheirNamesAndNoOtherNameIs) {
  std::set<std::string> names;
  for (const RemoteRequest& r : remote_requests()) {
    // insert reports false in second for a name already seen, so this also catches two rows with
    // the same name.
    EXPECT_TRUE(names.insert(std::string(r.name)).second) << r.name;
    // Compares addresses, not contents: the lookup must return the row itself, and r must stay a
    // reference for this to hold.
    EXPECT_EQ(find_remote_request(r.name), &r);
    const rpc::Method* m = table_.find(r.name);
    ASSERT_NE(m, nullptr) << r.name;
    EXPECT_EQ(m->help, r.help);
    EXPECT_FALSE(r.help.empty()) << r.name;
  }
  // Names that must not be callable from outside, such as those that start or terminate the
  // server. Both the row lookup and the dispatch table have to refuse them.
  for (const char* name : {"start_server", "run_server", "terminate_server", "port", "host", "pid", "Mode",
                           "self_text", "_port", "state", "policy", "process",
                           "system.multicall"}) {
    EXPECT_EQ(find_remote_request(name), nullptr) << name;
    EXPECT_EQ(table_.find(name), nullptr) << name;
  }
  // A method registered without a row, or a row that was not registered, would upset this count.
  EXPECT_EQ(table_.method_names().size(), names.size() + 3);  // and the introspection methods
}

TEST_F(RemoteRequestsTest, ArityComesFromTheSignature) {
  struct Case {
    const char* name;
    int arity;
  };
  for (const Case& c : {Case{"test_connection", 0}, Case{"set_mode", 1}, Case{"register_client", 4},
                        Case{"stop_client", 2}, Case{"enable_sort", 1}, Case{"set_max", 1}}) {
    const RemoteRequest* r = find_remote_request(c.name);
    ASSERT_NE(r, nullptr) << c.name;
    // Equal bounds mean a fixed number of parameters: register_client takes exactly four,
    // test_connection none.
    EXPECT_EQ(r->arity.min, c.arity) << c.name;
    EXPECT_EQ(r->arity.max, c.arity) << c.name;
  }
}

// Traced requests wrap their own bodies, so a call through the table is traced exactly
// once; the untraced ones below not at all.
TEST_F(RemoteRequestsTest, EachRequestIsTracedOnceOrNotAtAll) {
  // A request that writes no entry line must be listed here, since any other is expected to write
  // exactly one.
  const std::set<std::string_view> untraced = {
      "set_mode",      "get_stack_size", "stop_client", "stop_open_contexts", "test_connection",
      // Report writers.
      "generate_resultsdetails", "generate_resultssummary", "generate_resultsdetails_dom", "generate_script_report",
      "generate_diagnostics_report",
      // Vantry settings and records.
      "set_vantryextra", "set_vantry", "generate_vantry_results", "get_vantry_resultrecord",
      // The clean section.
      "start_clean", "stop_clean",
      // Run information, queries and diagnostics.
      "unpause", "set_sectiontype", "get_summary_detail", "get_summary_test", "get_rerun_info", "get_testsuite_info",
      "get_results", "log_file_contains", "print_client_tree",
  };
  for (const RemoteRequest& r : remote_requests()) {
    // Cleared for each request, so the count below belongs to this call alone.
    capture_->clear();
    // Just enough nil parameters to meet the arity, so that the call is not turned away for their
    // number before it reaches the body.
    List params(static_cast<size_t>(r.arity.min), Value());
    try {
      table_.call(r.name, params);
    } catch (const std::exception&) {
      // Nil parameters fail most requests; the trace is written all the same.
    }
    EXPECT_EQ(entries(r.name), untraced.contains(r.name) ? 0 : 1) << r.name;
  }
}

TEST_F(RemoteRequestsTest, FaultsAnswerWithTheirOwnCodeAndText) {
  std::string call =
      "<?xml version='1.0'?><methodCall><methodName>stop_client</methodName><params>"
      "<param><value><string>h</string></value></param><param><value><int>7</int></value></param>"
      "</params></methodCall>";
  // answer() takes and returns whole XML documents, so the failure comes back as a fault inside
  // the response and not as an exception.
  std::string answer = table_.answer(call);
  EXPECT_NE(answer.find("<int>108</int>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Client (host: h, pid: 7) not registered with the server (or has been terminated)."),
            std::string::npos)
      << answer;

  // The server's own errors bring their code and default text, and an OstrelError without a
  // message reads "None". A plain Fault keeps what it was given, while a ValueError gets code 1
  // and its type name before the text.
  rpc::FaultInfo fault = rpc::fault_of(ServerNotStarted());
  EXPECT_EQ(fault.code, 110);
  EXPECT_EQ(fault.text, "Server could not be started. Ostrel server will not be started");
  fault = rpc::fault_of(OstrelError());
  EXPECT_EQ(fault.code, 100);
  EXPECT_EQ(fault.text, "None");
  fault = rpc::fault_of(Fault(3, "plain"));
  EXPECT_EQ(fault.code, 3);
  EXPECT_EQ(fault.text, "plain");
  fault = rpc::fault_of(ValueError("v"));
  EXPECT_EQ(fault.code, 1);
  EXPECT_EQ(fault.text, "ValueError:v");
}

TEST_F(RemoteRequestsTest, TestConnectionAnswersTrueAndLogsNothing) {
  // Drops what the setup logged, so any record found afterwards comes from the call.
  capture_->clear();
  EXPECT_EQ(table_.call("test_connection", {}), Value(true));
  EXPECT_TRUE(capture_->records().empty());
}

}  // namespace
}  // namespace ostrel

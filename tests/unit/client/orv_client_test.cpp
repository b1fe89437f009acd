/*
 * Tests the command-line helpers by themselves and the client against a real HTTP server running
 * in the same process. The fixture fills table_, start() builds server_ and runs it on thread_,
 * and client() connects to the port that server took. A call then goes over HTTP into
 * table_.answer and comes back as a value or a fault. A test may call TearDown and start again
 * itself, which is how a stopped server and an empty allow-list are tried.
 */
#include "ostrel/client/orv_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ostrel/client/cli_options.hpp"
#include "ostrel/core/node_name.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/rpc/dispatch_table.hpp"
#include "ostrel/rpc/fault_info.hpp"
#include "ostrel/rpc/rpc_http_server.hpp"
#include "ostrel/server/server_process.hpp"

namespace ostrel {
namespace {

TEST(CliOptions, FindsTheLastValueInEveryForm) {
  const CliOption tcid{"-t", "--tcid"};
  const CliOption sid{"-sid", "--sectionid"};
  // A one-letter flag may have its value joined on, so -ta gives a, but -sid may not: -sids1 finds
  // nothing. Long names must match in full, so neither --tcidx nor --tc counts as --tcid. Only the
  // first equals sign divides name from value, hence a=b.
  struct Case {
    std::vector<std::string_view> args;
    CliOption option;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, tcid, std::nullopt},
      {{"--port", "5", "extra", "--subtcid", "x"}, tcid, std::nullopt},
      {{"--tcid", "a"}, tcid, "a"},
      {{"--tcid=a=b"}, tcid, "a=b"},
      {{"-t", "a"}, tcid, "a"},
      {{"-ta"}, tcid, "a"},
      {{"-t=a"}, tcid, "a"},
      {{"--tcid", ""}, tcid, ""},
      {{"--tcid="}, tcid, ""},
      {{"--tcid", "-5"}, tcid, "-5"},
      {{"-t", "a", "--tcid", "b"}, tcid, "b"},
      {{"--tcidx", "a", "--tc", "b"}, tcid, std::nullopt},
      {{"-sid", "s1"}, sid, "s1"},
      {{"-sid=s1"}, sid, "s1"},
      {{"--sectionid", "s1"}, sid, "s1"},
      {{"-sids1", "-s", "x"}, sid, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(find_option(c.args, c.option), c.expected);
  }
  // The flag stands last, or is followed by another option. --port is not taken as a value here,
  // although -5 is in the table above.
  for (std::vector<std::string_view> args : {std::vector<std::string_view>{"--tcid"}, {"-t", "--port", "5"}}) {
    try {
      find_option(args, tcid);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text_form(), "argument -t/--tcid: expected one argument");
    }
  }
  EXPECT_TRUE(asks_for_help({"x", "-h"}));
  EXPECT_TRUE(asks_for_help({"--help"}));
  // -help is not read as -h with text joined on, and --h is not accepted as a short form of
  // --help.
  EXPECT_FALSE(asks_for_help({"-help", "--h"}));
}

OrvClient from_cli(std::vector<const char*> args) {
  // The arguments are laid out as main receives them, with the program's name in front.
  args.insert(args.begin(), "prog");
  return OrvClient::create_from_cli(static_cast<int>(args.size()), args.data());
}

TEST(OrvClient, IsBuiltFromTheCommandLine) {
  OrvClient orv = from_cli({"--tcid", "x", "--port=8123", "--servername", "hostA", "extra"});
  EXPECT_EQ(orv._serverport(), 8123);
  EXPECT_EQ(orv._servername(), "hostA");
  EXPECT_EQ(orv.pid(), std::to_string(getpid()));
  EXPECT_EQ(orv.clienthost(), node_name());
  // Either option absent, an empty server name, a port that is no number or lies outside 1 to
  // 65535, and an option without its value.
  std::vector<std::vector<const char*>> refused = {
      {"--servername", "h"}, {"--port", "1"}, {"--port", "1", "--servername", ""},
      {"--port", "x", "--servername", "h"}, {"--port", "0", "--servername", "h"},
      {"--port", "65536", "--servername", "h"}, {"--port", "1", "--servername"}};
  for (const auto& args : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_THROW(from_cli(args), ValueError);
  }
}

// An XML-RPC endpoint on this host, served by a thread for the life of the fixture.
class OrvClientServed : public ::testing::Test {
 protected:
  OrvClientServed() {
    // The server's faults reach the client with their own codes, as the report server's
    // remote requests answer them.
    static bool converter = [] {
      // The static's initializer runs once in the process, while a new fixture is built for each
      // test, so the converter is not registered over and over.
      rpc::register_fault_converter([](const std::exception& e) -> std::optional<rpc::FaultInfo> {
        auto* f = dynamic_cast<const Fault*>(&e);
        if (!f) return std::nullopt;
        return rpc::FaultInfo{f->faultCode(), plain_text(f->faultString())};
      });
      return true;
    }();
    (void)converter;
    table_.add({"echo", rpc::Arity(0, 8), "", [](const List& p) { return Value(p); }});
    table_.add({"refuse", 1, "", [](const List&) -> Value {
                  throw InvalidOperationError("h", "1", "INVALID_OPERATION. Cannot 'x' in None.");
                }});
  }

  void SetUp() override { start(rpc::PeerAllowList::local_host()); }

  void start(rpc::PeerAllowList peers) {
    rpc::HttpServerOptions options;
    options.peers = std::move(peers);
    options.handler = [this](std::span<char> body, std::string& out) { table_.answer(body, out); };
    options.warn = [](const std::string&) {};
    // The server is not thread-safe: it is stopped from its own thread.
    stop_ = false;
    // Runs on the server's thread, which is why stop_ is only a request: the test's thread sets it
    // and the server acts on it here.
    options.between_requests = [this] {
      if (stop_) server_->stop();
    };
    // server_ must be set before the thread starts, since the thread and the lambda above both go
    // through it.
    server_ = std::make_unique<rpc::RpcHttpServer>(std::move(options));
    thread_ = std::thread([this] { server_->serve_forever(); });
  }

  // The order matters: ask for the stop, wait for serve_forever to return, and only then destroy
  // the server it runs in. The null check covers a test that called this itself and ended before
  // starting another server; joining the thread twice would throw.
  void TearDown() override {
    if (!server_) return;
    stop_ = true;
    thread_.join();
    server_.reset();
  }

  OrvClient client() { return OrvClient(server_->port(), node_name()); }

  rpc::DispatchTable table_;
  std::unique_ptr<rpc::RpcHttpServer> server_;
  std::thread thread_;
  // Shared by the test's thread and the server's, hence atomic. start() clears it, or a second
  // server would stop at once.
  std::atomic<bool> stop_ = false;
};

TEST_F(OrvClientServed, SendsOneStructWithClientAndPid) {
  OrvClient orv = client();
  Mapping members{{"tcid", "tc1"}, {"xref", Mapping{{"file", "/f"}, {"line", 30}}}};
  Mapping sent = members;
  sent.set("clienthost", node_name());
  sent.set("pid", std::to_string(getpid()));
  // echo returns the list of its parameters, so a list of one struct shows that the client merged
  // clienthost and pid into the members. call, next, sends its parameters with nothing added.
  EXPECT_EQ(orv.request("echo", members), Value(List{sent}));
  EXPECT_EQ(orv.call("echo", {"a", 1, Value()}), Value(List{"a", 1, Value()}));
  OrvClient moved = std::move(orv);
  EXPECT_EQ(moved.request("echo"), Value(List{Mapping{{"clienthost", node_name()}, {"pid", moved.pid()}}}));
}

TEST_F(OrvClientServed, RaisesTheServersFaults) {
  OrvClient orv = client();
  try {
    orv.request("refuse");
    FAIL();
  } catch (const Fault& f) {
    EXPECT_EQ(f.faultCode(), 111);
    EXPECT_EQ(f.faultString(), Value("In process 1 on h: INVALID_OPERATION. Cannot 'x' in None."));
  }
  try {
    // table_ holds only echo and refuse, so no method answers this call and the fault has code 1,
    // not one of the converter's.
    orv.start_testsuite();
    FAIL();
  } catch (const Fault& f) {
    EXPECT_EQ(f.faultCode(), 1);
  }
}

TEST_F(OrvClientServed, NamesAnHttpRefusalAnUnreachableServerAndARefusedPeer) {
  // A body beyond the size limit is refused with an HTTP status.
  EXPECT_THROW(client().call("echo", {std::string(rpc::kMaxBodyBytes, 'x')}), ProtocolError);
  // Read now because TearDown destroys the server; afterwards nothing listens there and the call
  // must fail to connect.
  uint16_t port = server_->port();
  TearDown();
  try {
    OrvClient(port, node_name()).call("echo", {});
    FAIL();
  } catch (const NoConnectionError& e) {
    EXPECT_EQ(e.faultCode(), 109);
  }
  // A peer outside the allow-list finds its connection closed unanswered.
  start(rpc::PeerAllowList());
  EXPECT_THROW(client().call("echo", {}), NoConnectionError);
}

}  // namespace
}  // namespace ostrel

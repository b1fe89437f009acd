/*
 * Tests the IPv4 peer allow list, the limits the HTTP server reads from the environment, and the
 * server's binding, idle hook and watched descriptor. The allow-list and limits tests change
 * environment variables, which belong to the whole process, so each value set has to be removed or
 * replaced before the next check reads it. The server tests use real loopback sockets and run the
 * server on the test's own thread, through serve_forever or single run_once passes, so the order
 * of events is under the test's control.
 */
#include "ostrel/rpc/peer_allow_list.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/rpc/rpc_http_server.hpp"
#include "test_util.hpp"

namespace ostrel::rpc {
namespace {

uint32_t ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

TEST(PeerAllowList, ParsesAddressesAndNetworks) {
  PeerAllowList list = PeerAllowList::parse(" 10.0.0.0/8, 192.168.1.7 ,,172.16.5.9/16");
  EXPECT_EQ(list.text(), "10.0.0.0/8,192.168.1.7/32,172.16.0.0/16");
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {{"10.255.1.2", true},   {"11.0.0.1", false},  {"192.168.1.7", true},
               {"192.168.1.8", false}, {"172.16.200.1", true}, {"172.17.0.1", false},
               {"127.0.0.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(list.allows(ip(c.address)), c.allowed);
  }
  // A prefix of 0 leaves no bits to compare, so it admits any address, while a list without
  // entries refuses even loopback.
  EXPECT_TRUE(PeerAllowList::parse("0.0.0.0/0").allows(ip("203.0.113.9")));
  EXPECT_FALSE(PeerAllowList().allows(ip("127.0.0.1")));
}

TEST(PeerAllowList, RefusesEntriesThatAreNoIpv4) {
  // One bad entry refuses the whole list, even after a good one, as the last text shows. The
  // others cover a host name, a prefix above 32, an empty prefix, three octets, IPv6 and
  // characters after the prefix.
  for (const char* text : {"localhost", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "::1", "1.2.3.4/8x",
                           "10.0.0.1,bad"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(PeerAllowList::parse(text), ValueError);
  }
}

TEST(PeerAllowList, DefaultIsThisHostAndTheVariableReplacesIt) {
  // A value inherited from the calling shell would hide the default.
  unsetenv(kAllowedPeersVariable);
  PeerAllowList local = PeerAllowList::from_environment();
  EXPECT_TRUE(local.allows(ip("127.0.0.1")));
  EXPECT_TRUE(local.allows(ip("127.1.2.3")));
  EXPECT_FALSE(local.allows(ip("203.0.113.9")));
  // The variable replaces the default instead of adding to it, so loopback is refused unless it is
  // listed.
  setenv(kAllowedPeersVariable, "203.0.113.0/24", 1);
  PeerAllowList set = PeerAllowList::from_environment();
  EXPECT_TRUE(set.allows(ip("203.0.113.9")));
  EXPECT_FALSE(set.allows(ip("127.0.0.1")));
  // A blank value counts as unset and brings the loopback default back, not an empty list that
  // refuses everyone.
  setenv(kAllowedPeersVariable, "  ", 1);
  EXPECT_TRUE(PeerAllowList::from_environment().allows(ip("127.0.0.1")));
  unsetenv(kAllowedPeersVariable);
}

TEST(HttpLimits, ReadsItsSettings) {
  // Copied into a string because the pointer from getenv may not survive the changes to the
  // environment below.
  std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  unsetenv("TMPDIR");
  HttpLimits defaults = HttpLimits::from_environment();
  EXPECT_EQ(defaults.request_deadline, std::chrono::seconds(30));
  EXPECT_EQ(defaults.body_budget, uint64_t{256} << 20);
  EXPECT_EQ(defaults.answer_budget, uint64_t{256} << 20);
  // The operand has to be 64 bits wide: 4 << 30 is 4294967296, which does not fit a 32-bit int.
  EXPECT_EQ(defaults.answer_disk_budget, uint64_t{4} << 30);
  EXPECT_EQ(defaults.answer_disk_dir, "/var/tmp");
  std::string folder = ::testing::TempDir() + "ostrel_limits_XXXXXX";
  // mkdtemp replaces the X characters in place, so folder holds the real name only after this
  // call.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  setenv("TMPDIR", folder.c_str(), 1);
  EXPECT_EQ(HttpLimits::from_environment().answer_disk_dir, folder);
  // Surrounding spaces and fractions of a second are accepted: " 2.5 " is read as 2500 ms.
  setenv(kRequestDeadlineVariable, " 2.5 ", 1);
  setenv(kBodyBudgetVariable, "1048576", 1);
  setenv(kAnswerBudgetVariable, "65536", 1);
  setenv(kAnswerDiskBudgetVariable, "131072", 1);
  // TMPDIR names the same folder without the slash, so the slash in the result proves that this
  // variable wins and that its text is kept as given.
  setenv(kAnswerDiskDirVariable, (folder + "/").c_str(), 1);
  HttpLimits set = HttpLimits::from_environment();
  EXPECT_EQ(set.request_deadline, std::chrono::milliseconds(2500));
  EXPECT_EQ(set.body_budget, 1048576u);
  EXPECT_EQ(set.answer_budget, 65536u);
  EXPECT_EQ(set.answer_disk_budget, 131072u);
  EXPECT_EQ(set.answer_disk_dir, folder + "/");
  // A folder where no unnamed file can be made is refused at once, naming what named it.
  const std::string can_hold = "' is not a folder that can hold answers past the answer budget (";
  // An empty disk_dir falls through to TMPDIR, and the message then blames TMPDIR and adds the
  // hint about the other variable. strerror supplies the reason, so the expected text follows the
  // C library's wording.
  struct Bad {
    const char* disk_dir;
    const char* tmpdir;
    std::string message;
  } bad[] = {
      {"/proc", "", "invalid OSTREL_ANSWER_DISK_DIR: '/proc" + can_hold + std::strerror(EOPNOTSUPP) + ")"},
      {"/etc/passwd", "", "invalid OSTREL_ANSWER_DISK_DIR: '/etc/passwd" + can_hold + std::strerror(ENOTDIR) + ")"},
      {"", "/nonexistent-folder",
       "invalid TMPDIR: '/nonexistent-folder" + can_hold + std::strerror(ENOENT) +
           "); OSTREL_ANSWER_DISK_DIR can name another"},
  };
  for (const Bad& b : bad) {
    setenv(kAnswerDiskDirVariable, b.disk_dir, 1);
    setenv("TMPDIR", b.tmpdir, 1);
    EXPECT_EQ(testing::failure([] { HttpLimits::from_environment(); }), "ValueError:" + b.message) << b.disk_dir;
  }
  // The folder settings must be valid again, or the throws expected below could come from them
  // instead of the value under test.
  setenv("TMPDIR", folder.c_str(), 1);
  unsetenv(kAnswerDiskDirVariable);
  unsetenv(kAnswerBudgetVariable);
  for (const char* bad : {"0", "-1", "abc", "1e9", "nan", "5s"}) {
    setenv(kRequestDeadlineVariable, bad, 1);
    EXPECT_THROW(HttpLimits::from_environment(), ValueError) << bad;
  }
  // A bad deadline left in place would make the budget checks below pass for the wrong reason.
  unsetenv(kRequestDeadlineVariable);
  for (const char* variable : {kBodyBudgetVariable, kAnswerBudgetVariable, kAnswerDiskBudgetVariable}) {
    // Budgets are whole numbers of bytes, so "1.5" is refused here although the deadline takes
    // fractions.
    for (const char* bad : {"0", "-5", "1.5", "12MiB"}) {
      setenv(variable, bad, 1);
      EXPECT_THROW(HttpLimits::from_environment(), ValueError) << variable << "=" << bad;
    }
    unsetenv(variable);
  }
  // rmdir removes only an empty folder, which is enough because the trial files have no names.
  rmdir(folder.c_str());
  if (tmpdir.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", tmpdir.c_str(), 1);
  }
}

TEST(HttpLimits, TakesTheFirstDefaultFolderThatCanHoldAnswersOrNone) {
  std::string folder = ::testing::TempDir() + "ostrel_limits_XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const char* dir = folder.c_str();
  const char* plain = "/etc/passwd";
  struct Case {
    std::vector<const char*> dirs;
    std::string found, why;
  } cases[] = {
      {{dir, "/proc"}, folder, ""},
      {{"/proc", dir}, folder, ""},
      {{"/proc", plain},
       "",
       "'/proc' (" + std::string(std::strerror(EOPNOTSUPP)) + ") and '/etc/passwd' (" + std::strerror(ENOTDIR) + ")"},
  };
  for (const Case& c : cases) {
    // The old text must be gone afterwards: success leaves why empty, and failure replaces it with
    // the reason for each folder, in the order tried.
    std::string why = "stale";
    EXPECT_EQ(first_answer_folder(c.dirs, why), c.found) << c.dirs[0];
    EXPECT_EQ(why, c.why) << c.dirs[0];
  }
  rmdir(dir);
}

TEST(RpcHttpServer, BindsAChosenPortAndRefusesATakenOne) {
  HttpServerOptions options;
  options.host = "127.0.0.1";
  options.handler = [](std::span<char>, std::string&) {};
  RpcHttpServer first(options);
  EXPECT_NE(first.port(), 0);
  EXPECT_EQ(first.address(), "127.0.0.1");
  // first is still alive and holds this port, so a second bind to it has to fail.
  options.port = first.port();
  EXPECT_THROW(RpcHttpServer second(options), OSError);
  // The .invalid domain is reserved and never resolves. Port 0 takes the port conflict away,
  // leaving the host name as the only cause of failure.
  options.host = "no-such-host.invalid";
  options.port = 0;
  EXPECT_THROW(RpcHttpServer third(options), OSError);
}

TEST(RpcHttpServer, RunsTheHookWhenIdle) {
  int passes = 0;
  HttpServerOptions options;
  options.host = "127.0.0.1";
  options.handler = [](std::span<char>, std::string&) {};
  // The hook has to be in the options before the server exists, so it reaches the server through
  // this pointer, which is set before serve_forever starts.
  RpcHttpServer* server = nullptr;
  options.between_requests = [&] {
    if (++passes == 3) server->stop();
  };
  RpcHttpServer s(options);
  server = &s;
  s.serve_forever();
  EXPECT_EQ(passes, 3);
}

// What the watched descriptor reports is handled before the request that arrived with it.
TEST(RpcHttpServer, RunsTheWatchBeforeTheRequestsOfItsPass) {
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  std::vector<std::string> order;
  HttpServerOptions options;
  options.host = "127.0.0.1";
  options.handler = [&](std::span<char>, std::string& out) {
    order.push_back("request");
    out += "<methodResponse/>";
  };
  options.watch_fd = wake[0];
  options.on_watch = [&] {
    char byte;
    // Reading the byte drains the pipe; otherwise it would stay readable and the watch would run
    // again on the next pass.
    ASSERT_EQ(read(wake[0], &byte, 1), 1);
    order.push_back("watch");
  };
  RpcHttpServer server(options);

  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  server.run_once(1000);  // accepts
  const std::string body = "<methodCall/>";
  const std::string request = "POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(send(client, request.data(), request.size(), 0), ssize_t(request.size()));
  ASSERT_EQ(write(wake[1], "x", 1), 1);  // ready after the request, and handled before it
  // The request may need more than one pass, so the loop runs until both events are recorded. The
  // limit of ten keeps a failure from looping forever.
  for (int pass = 0; pass < 10 && order.size() < 2; ++pass) server.run_once(1000);
  EXPECT_EQ(order, (std::vector<std::string>{"watch", "request"}));
  close(client);
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
}  // namespace ostrel::rpc

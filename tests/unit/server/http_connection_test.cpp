#include "ostrel/rpc/http_connection.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace ostrel::rpc {
namespace {

using namespace std::chrono_literals;

// A connection of the endpoint over loopback TCP, its peer a plain socket, and the clock of its
// passes set by the test.
class HttpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    peer_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    int served = accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_NONBLOCK);
    close(listener);
    ASSERT_GE(served, 0);
    shared_.handler = [](std::span<char>, std::string& out) { out.append(8 << 20, 'a'); };
    shared_.warn = [](const std::string&) {};
    shared_.max_head = 64 << 10;
    shared_.max_body = 1 << 20;
    shared_.body_budget = shared_.answer_budget = uint64_t{1} << 30;
    shared_.now = shared_.pass_began = Clock::now();
    connection_.open(served, from);
  }
  void TearDown() override { close(peer_); }

  // The peer reads what reaches it until nothing more comes for a while.
  size_t read_all_sent() {
    std::string buffer(1 << 20, '\0');
    size_t got = 0;
    pollfd ready{peer_, POLLIN, 0};
    while (poll(&ready, 1, 200) == 1) {
      ssize_t n = recv(peer_, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    return got;
  }

  int peer_ = -1;
  ConnectionShared shared_;
  HttpConnection connection_{shared_};
};

TEST_F(HttpConnectionTest, APeerThatTookAllItWasGivenWaitsForTheServerNotSinceTheKernelsLastSend) {
  const std::string request = "POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx";
  ASSERT_EQ(send(peer_, request.data(), request.size(), 0), ssize_t(request.size()));
  pollfd ready{connection_.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  connection_.on_readable();
  ASSERT_EQ(connection_.state(), HttpConnection::State::Writing);
  ASSERT_GT(read_all_sent(), 0u);
  // The kernel has nothing left for the peer, and sent it its last bytes a while ago: the server
  // has not given it more since.
  std::this_thread::sleep_for(300ms);
  shared_.now = shared_.pass_began = Clock::now();
  EXPECT_TRUE(connection_.restart_if_peer_took_more());
  EXPECT_EQ(connection_.counts_from(), shared_.now);
}

}  // namespace
}  // namespace ostrel::rpc

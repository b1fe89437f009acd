#include "tcp_queues.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using road::TcpQueues;

namespace {

uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// The connection from local to remote among those listed; fails the test when it is missing.
TcpQueues find(uint16_t local, uint16_t remote) {
  for (const TcpQueues& c : road::tcp_queues())
    if (c.local_port == local && c.remote_port == remote) return c;
  ADD_FAILURE() << "no connection from port " << local << " to " << remote;
  return {};
}

}  // namespace

// Of the bytes sent on a loopback connection that its reader leaves unread, each is in the
// sender's queue to send or in the reader's received: together they are all that was sent.
TEST(BenchTcpQueues, HoldWhatWasSentAndNotRead) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0), reader = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 64 * 1024;  // so that much waits on the sender's side
  ASSERT_EQ(setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  a.sin_port = htons(port_of(listener));
  ASSERT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int sender = accept(listener, nullptr, nullptr);
  ASSERT_GE(sender, 0);
  fcntl(sender, F_SETFL, O_NONBLOCK);

  const std::vector<char> bytes(256 * 1024, 'x');
  int64_t sent = 0;
  for (ssize_t n; (n = send(sender, bytes.data(), bytes.size(), 0)) > 0;) sent += n;
  ASSERT_GT(sent, small);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // what arrived is acknowledged
  const TcpQueues out = find(port_of(sender), port_of(reader)), in = find(port_of(reader), port_of(sender));
  EXPECT_GT(out.to_send, 0);
  EXPECT_GT(in.received, 0);
  EXPECT_EQ(out.to_send + in.received, sent);
  EXPECT_EQ(in.to_send, 0);
  for (int fd : {listener, reader, sender}) close(fd);
}

// Both families' tables: the headings and lines of no connection are left out.
TEST(BenchTcpQueues, AreReadFromEitherTable) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:A3D2 0100007F:9C40 01 0001F000:00000400 00:00000000 00000000     0        0 1 1\n"
      "   1: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:D431 01 00000000:0000002A 0\n"
      "   2: garbage\n"
      "   3: 0100007F:ZZZZ 0100007F:9C40 01 00000000:00000000\n";
  const std::vector<TcpQueues> found = road::parse_tcp_queues(table);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].local_port, 0xA3D2);
  EXPECT_EQ(found[0].remote_port, 0x9C40);
  EXPECT_EQ(found[0].to_send, 0x1F000);
  EXPECT_EQ(found[0].received, 0x400);
  EXPECT_EQ(found[1].local_port, 0x1F90);
  EXPECT_EQ(found[1].remote_port, 0xD431);
  EXPECT_EQ(found[1].to_send, 0);
  EXPECT_EQ(found[1].received, 0x2A);
}

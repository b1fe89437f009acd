// Peers that each send one request at once and then read its answer slowly at a steady
// pace, all from one thread: each reads a few KiB (more at a fast pace) when it is due, as
// over a slow link. The pace of a peer counts from the first byte of its answer. A peer that
// is reset, or whose answer ends before it is whole, is a failure. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace road {

class SlowReaders {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects count peers to host:port and sends each the request (head and body).
  SlowReaders(const std::string& host, uint16_t port, int count, const std::string& request, int64_t bytes_per_second);
  ~SlowReaders();
  SlowReaders(const SlowReaders&) = delete;
  SlowReaders& operator=(const SlowReaders&) = delete;

  // Reads at the pace until every peer has the head of its answer; throws std::runtime_error
  // after timeout, for a head without status 200 or Content-Length, and for a failed peer.
  void read_heads(std::chrono::milliseconds timeout);
  // Reads at the pace until end; throws std::runtime_error for a failed peer.
  void read_until(Clock::time_point end);

  // The bytes that every peer has taken so far, heads included.
  int64_t taken() const;
  // The bytes that the server has handed its sockets for the peers so far, heads included:
  // what they took, what their kernel holds for them unread and what the server's kernel holds
  // to send them, as /proc/net/tcp lists it. A byte that a peer has and has not acknowledged
  // yet counts twice, a segment or so of a peer on loopback.
  int64_t handed() const;
  // The smallest length of an answer's body, in bytes.
  int64_t shortest_answer() const;
  // Of the peers whose answers have begun, the smallest share of what its pace asked so far
  // that a peer took (1 when every one kept its pace).
  double least_pace_kept() const;

 private:
  struct Peer {
    int fd = -1;
    uint16_t port = 0;  // of its end
    int64_t taken = 0;
    int64_t head = 0;     // bytes of the head, 0 until it is whole
    int64_t length = -1;  // of the body, from the head
    std::string head_text;
    Clock::time_point first{};  // when its first byte was read
    Clock::time_point due{};    // when it reads next
    bool closed = false;        // the server has closed its side
  };
  static bool whole(const Peer& p) { return p.length >= 0 && p.taken == p.head + p.length; }
  // Reads what is due of every peer that is due, and waits for the next one that is, not
  // past end.
  void step(Clock::time_point end);
  // Takes n bytes of the answer of peer i into account; throws for a head that is not right.
  void took(size_t i, const char* bytes, int64_t n, Clock::time_point now);
  [[noreturn]] void failed(size_t i, const std::string& what) const;

  std::vector<Peer> peers_;
  uint16_t server_port_;
  int64_t pace_;
  int64_t most_read_;  // bytes at once
  std::vector<char> buffer_;
};

}  // namespace road

// The queues of this machine's TCP connections as the kernel lists them in /proc/net/tcp and
// /proc/net/tcp6: what each holds to send (handed to it and not yet acknowledged) and what
// it holds received and not yet read.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace road {

struct TcpQueues {
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
  int64_t to_send = 0;
  int64_t received = 0;
};

// The connections of a table in the format of /proc/net/tcp (either family): after a line of
// headings, one a line, "N: LOCAL:PORT REMOTE:PORT STATE TX:RX ...", in hexadecimal. Lines
// that are not such are left out.
inline std::vector<TcpQueues> parse_tcp_queues(const std::string& table) {
  std::vector<TcpQueues> found;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues) || slot.back() != ':') continue;
    const size_t local_colon = local.rfind(':'), remote_colon = remote.rfind(':'), queue_colon = queues.find(':');
    if (local_colon == std::string::npos || remote_colon == std::string::npos || queue_colon == std::string::npos)
      continue;
    try {
      found.push_back({uint16_t(std::stoul(local.substr(local_colon + 1), nullptr, 16)),
                       uint16_t(std::stoul(remote.substr(remote_colon + 1), nullptr, 16)),
                       int64_t(std::stoul(queues.substr(0, queue_colon), nullptr, 16)),
                       int64_t(std::stoul(queues.substr(queue_colon + 1), nullptr, 16))});
    } catch (const std::exception&) {  // no hexadecimal number there
    }
  }
  return found;
}

// The TCP connections of this machine's network namespace, of both families.
inline std::vector<TcpQueues> tcp_queues() {
  std::vector<TcpQueues> all;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::ostringstream text;
    text << in.rdbuf();
    const std::vector<TcpQueues> some = parse_tcp_queues(text.str());
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

}  // namespace road

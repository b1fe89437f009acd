// The peers that the endpoint answers: IPv4 addresses and networks. The default allows
// loopback and the host's own addresses; OSTREL_ALLOWED_PEERS (comma-separated, e.g.
// "10.0.0.0/8,192.168.1.7") replaces it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::rpc {

inline constexpr const char* kAllowedPeersVariable = "OSTREL_ALLOWED_PEERS";

class PeerAllowList {
 public:
  // Allows nobody.
  PeerAllowList() = default;

  // The list written as "a.b.c.d[/bits],...". Throws ValueError for an entry that is no
  // IPv4 address or network, naming it.
  static PeerAllowList parse(std::string_view text);
  // 127.0.0.0/8 and every IPv4 address of the host's interfaces.
  static PeerAllowList local_host();
  // OSTREL_ALLOWED_PEERS when it is set and not blank, else local_host().
  static PeerAllowList from_environment();

  // Adds one address (host byte order) as a single-host network.
  void add_address(uint32_t address) { add(address, 32); }
  // True when the address (host byte order) lies in one of the networks.
  bool allows(uint32_t address) const;
  // The networks as "a.b.c.d/bits", separated by commas.
  std::string text() const;

 private:
  struct Network {
    uint32_t address;
    uint32_t mask;
  };
  void add(uint32_t address, int bits);

  std::vector<Network> networks_;
};

}  // namespace ostrel::rpc

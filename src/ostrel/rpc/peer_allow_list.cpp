/*
 * Holds IPv4 networks as address and mask pairs in host byte order and admits a peer that matches
 * one of them. The list comes from a configured text or, when that is blank, from loopback and the
 * host's interfaces.
 */
#include "ostrel/rpc/peer_allow_list.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <bit>
#include <charconv>
#include <cstdlib>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel::rpc {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string address_text(uint32_t address) {
  in_addr a{htonl(address)};
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

}  // namespace

void PeerAllowList::add(uint32_t address, int bits) {
  // Shifting a 32-bit value by 32 is undefined, so zero bits is handled apart; 8 bits give
  // 0xFF000000.
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  networks_.push_back({address & mask, mask});
}

PeerAllowList PeerAllowList::parse(std::string_view text) {
  PeerAllowList list;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma), kBlanks);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Stray commas are harmless, but a value of nothing except commas yields a list that allows
    // nobody.
    if (entry.empty()) continue;
    size_t slash = entry.find('/');
    std::string host(entry.substr(0, slash));
    int bits = 32;
    bool ok = true;
    if (slash != std::string_view::npos) {
      std::string_view b = entry.substr(slash + 1);
      auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
      // from_chars reads a minus sign into an int, so the lower bound is needed to refuse "/-1".
      ok = !b.empty() && ec == std::errc() && end == b.data() + b.size() && bits >= 0 && bits <= 32;
    }
    in_addr a{};
    ok = ok && inet_pton(AF_INET, host.c_str(), &a) == 1;
    if (!ok) {
      throw ValueError(std::string("invalid peer address or network in ") + kAllowedPeersVariable +
                       ": " + quote(entry));
    }
    list.add(ntohl(a.s_addr), bits);
  }
  return list;
}

PeerAllowList PeerAllowList::local_host() {
  PeerAllowList list;
  list.add(INADDR_LOOPBACK, 8);
  ifaddrs* addrs = nullptr;
  // If the interfaces cannot be listed, loopback alone remains allowed.
  if (getifaddrs(&addrs) == 0) {
    for (ifaddrs* i = addrs; i; i = i->ifa_next) {
      // An interface entry may carry no address.
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
        list.add(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr), 32);
      }
    }
    freeifaddrs(addrs);
  }
  return list;
}

PeerAllowList PeerAllowList::from_environment() {
  const char* value = std::getenv(kAllowedPeersVariable);
  if (!value || trim(value, kBlanks).empty()) return local_host();
  return parse(value);
}

bool PeerAllowList::allows(uint32_t address) const {
  for (const Network& n : networks_) {
    if ((address & n.mask) == n.address) return true;
  }
  return false;
}

std::string PeerAllowList::text() const {
  std::string out;
  for (const Network& n : networks_) {
    if (!out.empty()) out += ',';
    // The mask's ones are contiguous, so counting them recovers the prefix length.
    out += address_text(n.address) + "/" + std::to_string(std::popcount(n.mask));
  }
  return out;
}

}  // namespace ostrel::rpc

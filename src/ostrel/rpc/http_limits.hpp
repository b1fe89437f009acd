// The limits of the HTTP endpoint that settings can change: how long a request may take to
// arrive whole (and a peer to take more of its answer), how many bytes the bodies being
// received may hold together, how many the answers waiting for their peers may hold in memory,
// and where and how many more may wait on disk.
// Read once, when a server starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ostrel::rpc {

inline constexpr const char* kRequestDeadlineVariable = "OSTREL_REQUEST_DEADLINE_SECONDS";
inline constexpr const char* kBodyBudgetVariable = "OSTREL_BODY_BUDGET_BYTES";
inline constexpr const char* kAnswerBudgetVariable = "OSTREL_ANSWER_BUDGET_BYTES";
inline constexpr const char* kAnswerDiskDirVariable = "OSTREL_ANSWER_DISK_DIR";
inline constexpr const char* kAnswerDiskBudgetVariable = "OSTREL_ANSWER_DISK_BUDGET_BYTES";

struct HttpLimits {
  // From the first byte of a request to its last, headers and body; and from the last bytes
  // of an answer that the peer took to the next.
  std::chrono::milliseconds request_deadline{30000};
  // The bytes that all requests still arriving may hold at once.
  uint64_t body_budget = uint64_t{256} << 20;
  // The bytes that waiting answers may hold in memory at once; past it, the largest wait on disk.
  uint64_t answer_budget = uint64_t{256} << 20;
  // The folder of the unlinked file in which they wait, and the bytes they may hold there.
  std::string answer_disk_dir = "/var/tmp";
  uint64_t answer_disk_budget = uint64_t{4} << 30;

  // The defaults, each replaced by its variable when that is set and not blank; the disk's
  // folder is by default TMPDIR's, else /var/tmp, and is tried by making an unnamed file there.
  // Throws ValueError, naming the variable, for a value that is no positive number (seconds may
  // have a fraction, bytes are whole) or, for the folder, one where no such file can be made.
  static HttpLimits from_environment();
};

}  // namespace ostrel::rpc

// The limits of the HTTP endpoint that settings can change: how long a request may take to
// arrive whole (and a peer to take more of its answer), how many bytes the bodies being
// received may hold together, how many the answers waiting for their peers may hold in memory,
// and where and how many more may wait on disk.
// Read once, when a server starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace ostrel::rpc {

inline constexpr const char* kRequestDeadlineVariable = "OSTREL_REQUEST_DEADLINE_SECONDS";
inline constexpr const char* kBodyBudgetVariable = "OSTREL_BODY_BUDGET_BYTES";
inline constexpr const char* kAnswerBudgetVariable = "OSTREL_ANSWER_BUDGET_BYTES";
inline constexpr const char* kAnswerDiskDirVariable = "OSTREL_ANSWER_DISK_DIR";
inline constexpr const char* kAnswerDiskBudgetVariable = "OSTREL_ANSWER_DISK_BUDGET_BYTES";
// The folders tried in turn, when no setting names one, for answers past the answer budget.
inline constexpr const char* kDefaultAnswerDirs[] = {"/var/tmp", "/tmp"};

struct HttpLimits {
  // From the first byte of a request to its last, headers and body; and from the last bytes
  // of an answer that the peer took to the next.
  std::chrono::milliseconds request_deadline{30000};
  // The bytes that all requests still arriving may hold at once.
  uint64_t body_budget = uint64_t{256} << 20;
  // The bytes that waiting answers may hold in memory at once; past it, the largest wait on disk.
  uint64_t answer_budget = uint64_t{256} << 20;
  // The folder of the unlinked files in which they wait, and the bytes they may hold there. Empty
  // where none could be had, why_no_answer_disk_dir then telling why: past the answer budget, the
  // peer of the largest answer is reset.
  std::string answer_disk_dir = kDefaultAnswerDirs[0];
  uint64_t answer_disk_budget = uint64_t{4} << 30;
  std::string why_no_answer_disk_dir;

  // The defaults, each replaced by its variable when that is set and not blank; the disk's
  // folder is OSTREL_ANSWER_DISK_DIR's, else TMPDIR's, else the first of kDefaultAnswerDirs that
  // can hold answers (see first_answer_folder). Throws ValueError, naming the variable, for a
  // value that is no positive number (seconds may have a fraction, bytes are whole) or, for a
  // folder that a variable names, one where no unnamed file can be made.
  static HttpLimits from_environment();
};

// The first of dirs where an unnamed file can be made; empty when there is none, why then
// saying of each "'DIR' (REASON)", joined by " and ".
std::string first_answer_folder(std::span<const char* const> dirs, std::string& why);

}  // namespace ostrel::rpc

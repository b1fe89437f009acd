/*
 * Removes registered files and kills a registered process group when SIGTERM or SIGINT ends the
 * process. Ordinary code claims and frees slots of a fixed table through atomic states; the
 * handler reads them without locks or allocation, then raises the signal again with its default
 * action.
 */
#include "ostrel/core/exit_cleanup.hpp"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "ostrel/core/sanitizer_reports.hpp"

namespace ostrel::exit_cleanup {

namespace {

constexpr int kSlots = 16;
// kFilling marks a slot that is claimed but perhaps half written, so the handler passes over it.
enum SlotState : int { kFree, kFilling, kReady };

struct Slot {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  char name[NAME_MAX + 1];
};

Slot slots[kSlots];
std::atomic<pid_t> process_group{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler reads the table without locks");

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void tidy_and_end(int sig) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) unlinkat(slot.dir_fd, slot.name, 0);
  }
  if (const pid_t group = process_group.load()) kill(-group, SIGKILL);
  sanitizer_reports::check_leaks_in_handler();  // an end by a signal skips the check at exit
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(sig, &plain, nullptr);
  raise(sig);  // delivered once the handler returns
}

}  // namespace

void install() {
  for (Slot& slot : slots) slot.state.store(kFree);
  process_group.store(0);
  struct sigaction tidy {};
  tidy.sa_handler = tidy_and_end;
  tidy.sa_mask = exit_signals();
  sigaction(SIGTERM, &tidy, nullptr);
  struct sigaction interrupt {};
  // An interrupt that was ignored when the process started stays ignored.
  if (sigaction(SIGINT, nullptr, &interrupt) == 0 && interrupt.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &tidy, nullptr);
  }
}

Hold::Hold() {
  const sigset_t held = exit_signals();
  // The previous mask is saved, so Holds may nest: the inner one restores a mask that still blocks
  // both signals.
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

Hold::~Hold() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

// Answers -1 when the name is too long or the table is full; remove_file ignores that value.
// dir_fd is not duplicated and must stay open while registered.
int add_file(int dir_fd, const char* name) {
  const size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    slots[i].dir_fd = dir_fd;
    std::memcpy(slots[i].name, name, length + 1);
    // Pairs with the handler's acquire load: whoever sees kReady also sees the folder and the
    // whole name.
    slots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void remove_file(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree);
}

void set_process_group(pid_t group) { process_group.store(group); }

}  // namespace ostrel::exit_cleanup

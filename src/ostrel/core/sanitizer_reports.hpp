// Keeps a process of the sanitizer build from losing its sanitizer reports: a leak check for
// the ends that run no exit handlers, and, as the library loads, UBSan's reports sent where
// the log_path of UBSAN_OPTIONS names. Without AddressSanitizer, nothing.
#pragma once

namespace ostrel::sanitizer_reports {

#if defined(__SANITIZE_ADDRESS__)
// Reports the leaks so far as LeakSanitizer reports them at exit, and returns; for a process
// about to end by _exit, which skips that check.
void check_leaks();
// check_leaks for a signal handler about to end the process by its signal. The thread may hold
// the allocator's lock where the signal came, so the check runs in a forked copy of the
// process, given up after 5 s, when it waits for that lock. Async-signal-safe.
void check_leaks_in_handler();
#else
inline void check_leaks() {}
inline void check_leaks_in_handler() {}
#endif

}  // namespace ostrel::sanitizer_reports

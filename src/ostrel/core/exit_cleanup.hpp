// What a process tidies when SIGTERM or SIGINT ends it: the temporary files that it is
// writing and the process group of a child program that it waits for. The handler reads a
// fixed table with async-signal-safe calls only, then ends the process by the same signal
// (under the sanitizers, once it has reported the leaks, as an end by exit would).
// Registering is cheap, and harmless in a process that has not installed the handler.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace ostrel::exit_cleanup {

// Makes SIGTERM, and SIGINT unless it is ignored, remove the registered files and kill the
// registered process group before the process ends by that signal. Empties the table: a
// forked child does not tidy what its creator registered.
void install();

// Holds SIGTERM and SIGINT back in this thread while it lives, so that the handler sees a
// file or a process and its entry in the table come and go together.
class Hold {
 public:
  Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold();

 private:
  sigset_t before_;
};

// Registers name in the folder of dir_fd, a temporary file of this process, and answers
// its slot; -1 when the table is full or the name too long (that file is then left
// behind). dir_fd must stay open until remove_file. Call under a Hold.
int add_file(int dir_fd, const char* name);
// Forgets the file of slot (nothing for -1). Call under a Hold.
void remove_file(int slot);
// The process group to kill; 0 for none. Call under a Hold.
void set_process_group(pid_t group);

}  // namespace ostrel::exit_cleanup

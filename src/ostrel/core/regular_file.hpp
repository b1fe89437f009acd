// Opening a file that a client or a setting names without stalling on it: the open never
// waits (a FIFO without a writer, a device), and anything but a regular file is refused
// before a byte is read or written. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace ostrel {

// Opens path with flags (plus O_NONBLOCK, O_NOCTTY and O_CLOEXEC; mode for O_CREAT) when it
// names a regular file, and answers the descriptor; O_NONBLOCK stays set, which regular files
// ignore. Answers -1 with errno set otherwise: the open's error, EISDIR for a folder, EINVAL
// for any other kind of file.
int open_regular_file(const std::string& path, int flags, mode_t mode = 0);

// The errno that refuses a file of mode that is not regular: EISDIR for a folder, EINVAL
// for any other kind.
int not_regular_error(mode_t mode);

}  // namespace ostrel

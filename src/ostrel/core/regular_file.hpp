// Opening a file that a client or a setting names without stalling on it: anything but a
// regular file is refused before it is opened (a FIFO or a device sees no open, unless it
// takes the file's place between the look and the open), and the open never waits. Any
// thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ostrel {

// Opens path with flags (plus O_NONBLOCK, O_NOCTTY and O_CLOEXEC; mode for O_CREAT) when it
// names a regular file, and answers the descriptor, with the open file's status in *opened
// when given; O_NONBLOCK stays set, which regular files ignore. Answers -1 with errno set
// otherwise: the error of looking at or opening the file, ELOOP for a link under
// O_NOFOLLOW, EISDIR for a folder, EINVAL for any other kind.
int open_regular_file(const std::string& path, int flags, mode_t mode = 0, struct stat* opened = nullptr);

// The errno that refuses a file of mode that is not regular: EISDIR for a folder, EINVAL
// for any other kind.
int not_regular_error(mode_t mode);

}  // namespace ostrel

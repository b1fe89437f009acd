// Writing a whole buffer to a file descriptor, past short writes and signals. Any thread.
#pragma once

#include <string_view>

namespace ostrel {

// Writes every byte of bytes to fd, one write() after another. Returns 0, or the errno
// of the write that failed (EIO for one that wrote nothing); what came before it is out.
int write_all(int fd, std::string_view bytes);

}  // namespace ostrel

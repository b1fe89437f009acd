// One section's slice of its log file, as the log view shows it. Reads only the slice
// (one bounded read at its offset), opens and closes the file on every call that has bytes
// to read and keeps nothing. Called by the page builder while it builds a page.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// The slice of section's log file that its log-file record describes: "size" bytes from
// "begin", or to the end of the file when "size" is negative; as much as the file holds
// of it. A slice of 0 bytes is empty without the file being opened, so a device or a FIFO
// with nothing to read shows nothing. Throws OSError naming the path when the file is
// missing or a folder, or when a slice to read cannot be opened or read or is not in a
// regular file (a FIFO or a device is refused, never opened), KeyError for a missing
// "begin" or "size", TypeError for one that is no integer, ValueError for a negative
// "begin". The bytes are decoded by decode_log_text.
std::string read_log_slice(const OstrelNode& section);

// Log bytes as UTF-8 text: every invalid byte becomes U+FFFD, and "\r\n" and a lone "\r"
// become "\n".
std::string decode_log_text(std::string_view bytes);

}  // namespace ostrel

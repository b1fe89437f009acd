// One section's slice of its log file, as the log view shows it. Reads only the slice
// (one bounded read at its offset), opens and closes the file on every call and keeps
// nothing. Called by the page builder while it builds a page.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// The slice of section's log file that its log-file record describes: "size" bytes from
// "begin", or to the end of the file when "size" is negative; as much as the file holds
// of it. Throws OSError naming the path when the file cannot be opened or read or is not a
// regular file (a FIFO or a device is refused, never waited for), KeyError for a missing
// "begin" or "size", TypeError for one that is no integer, ValueError for a negative
// "begin". The bytes are decoded by decode_log_text.
std::string read_log_slice(const OstrelNode& section);

// Log bytes as UTF-8 text: every invalid byte becomes U+FFFD, and "\r\n" and a lone "\r"
// become "\n".
std::string decode_log_text(std::string_view bytes);

}  // namespace ostrel

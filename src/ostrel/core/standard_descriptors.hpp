// Keeping descriptors 0, 1 and 2 taken: a process started with one of them closed would
// otherwise hand that number to the next file it opens (the log, a socket), and what it
// prints there would land in that file. Call before opening anything.
#pragma once

namespace ostrel {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed; leaves open ones be.
void open_standard_descriptors();

}  // namespace ostrel

// How many more files this process may open now: the descriptor numbers below its file
// limit that no open file holds. For a caller that keeps files open at will and must leave
// room for what it and others open meanwhile. Any thread; the answer holds only as long as
// no other thread opens or closes a file.
#pragma once

#include <cstddef>
#include <optional>

namespace ostrel {

// The free descriptors, at_most at most, as /proc/self/fd lists those taken; 0 when no
// descriptor is left for the listing. nullopt, with errno set, when /proc/self/fd cannot be
// listed for another reason (no /proc).
std::optional<size_t> free_descriptors(size_t at_most);

}  // namespace ostrel

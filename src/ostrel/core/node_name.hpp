// The host's network node name, as the server binds to it and clients name themselves.
#pragma once

#include <string>

namespace ostrel {

// The node name; throws OSError when the system cannot tell it.
std::string node_name();

}  // namespace ostrel

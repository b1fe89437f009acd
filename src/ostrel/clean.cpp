#include "ostrel/clean.hpp"

namespace ostrel {

Clean::Clean() : OstrelNode("clean") {}

}  // namespace ostrel

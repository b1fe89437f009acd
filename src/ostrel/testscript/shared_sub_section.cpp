#include "ostrel/testscript/shared_sub_section.hpp"

namespace ostrel {

SharedSubSection::SharedSubSection() : OstrelNode("subSection") {}

}  // namespace ostrel

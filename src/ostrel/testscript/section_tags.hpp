// The tags of the common sections of a test script, which alone hold shared subsections.
// A common section's tag is also its name and the field of the test script that lists it.
#pragma once

#include <string_view>

namespace ostrel::section_tag {

inline constexpr std::string_view kCommonSetup = "commonSetup";
inline constexpr std::string_view kCommonVerify = "commonVerify";
inline constexpr std::string_view kCommonModify = "commonModify";
inline constexpr std::string_view kCommonCleanup = "commonCleanup";

}  // namespace ostrel::section_tag

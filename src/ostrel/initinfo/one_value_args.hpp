// The single optional named argument of a one-value record's constructor.
#pragma once

#include <string_view>

#include "ostrel/core/value.hpp"

namespace ostrel {

// The value of kwargs[key], or no value when absent; any other name raises TypeError.
Value single_named_arg(const Mapping& kwargs, std::string_view key, std::string_view class_name);

}  // namespace ostrel

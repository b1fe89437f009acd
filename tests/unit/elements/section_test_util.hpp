// Helpers for the section element tests: fixed times so that the XML of sections,
// subsections and steps can be compared byte for byte.
#pragma once

#include "element_test_util.hpp"

namespace ostrel::section_tests {

using testing::failure;
using testing::kDecl;
using testing::nested;
using testing::xml_of;

inline const DateTime kStart = make_datetime({2026, 12, 19, 10, 0, 0, 250000});
inline const DateTime kStop = make_datetime({2026, 12, 19, 10, 0, 5, 999999});

// Replaces the times read at construction by 10:00:00 and 10:00:05 (plus fractions);
// an element that has a run time gets five seconds.
inline void pin(OstrelNode& n) {
  n.set(field::starttime, kStart);
  n.set(field::stoptime, kStop);
  if (!n.get(field::runtime).is_nil()) n.set(field::runtime, Duration{5'000'000});
}

inline const std::string kStartText = "<starttime>2026-12-19T10:00:00</starttime>";
inline const std::string kStopText = "<stoptime>2026-12-19T10:00:05</stoptime>";

}  // namespace ostrel::section_tests

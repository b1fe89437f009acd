// How the benchmarks judge and print their figures: a figure's target, the digits that say
// whether it is met, and the cores that a run may use, which its header names.
#pragma once

#include <cstdint>
#include <string>

namespace road {

// What a figure must be: at most, below or at least bound.
struct Target {
  enum Kind { AtMost, Below, AtLeast } kind;
  double bound;
  bool met(double v) const;
  const char* verdict(double v) const { return met(v) ? "met" : "MISSED"; }
};
// v with at least decimals digits after the point, and as many more as it takes for the
// printed figure to meet target exactly when v does (0.696 beside ">= 0.70", not 0.70).
std::string figure(double v, int decimals, const Target& target);

// A figure judged by its ratio to a peer's figure of the same run, which the machine's speed
// moves as it moves ours: ours / peer with the digits that decide target, and the verdict.
// Where the peer has no figure (0 or less, or none: it did not run, or took too little to
// measure) the text is "not measured" and the verdict "-", which is no miss.
struct Judged {
  std::string text;
  const char* verdict;
};
Judged judge_ratio(double ours, double peer, int decimals, const Target& target);

// n with a comma between each three digits: 1,000,000.
std::string grouped(int64_t n);
// What a figure shows in place of its value and verdict when the run was too small to measure
// it: "not measured: needs 1,000 testcases". Such a figure is no miss.
std::string not_measured(int64_t testcases);

// The cores that this process may run on: those of its CPU affinity, fewer where its
// control group's CPU quota allows fewer. The control group is read from cgroups (the
// process's list of groups) under root (where the groups' files are).
unsigned usable_cores(const std::string& cgroups = "/proc/self/cgroup", const std::string& root = "/sys/fs/cgroup");

}  // namespace road

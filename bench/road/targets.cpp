/*
 * Turns measured numbers into text and verdicts that agree, and finds how many cores a run may
 * use. judge_ratio hands one ratio and one Target to both figure and verdict, so the digits cannot
 * contradict the word beside them. usable_cores takes the smaller of the affinity count and the
 * control group's quota.
 */
#include "targets.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace road {

bool Target::met(double v) const {
  // NaN fails each of these comparisons, so it counts as missed whatever the kind.
  switch (kind) {
    case AtMost: return v <= bound;
    case Below: return v < bound;
    case AtLeast: return v >= bound;
  }
  return false;
}

std::string figure(double v, int decimals, const Target& target) {
  char text[64];
  for (int d = decimals;; ++d) {
    std::snprintf(text, sizeof text, "%.*f", d, v);
    // With at least 0.70 and two decimals, 0.696 prints as 0.70, which would meet the target
    // though the value does not; a third digit gives 0.696 and both agree. The cap of 17 ends the
    // loop in any case.
    if (target.met(std::strtod(text, nullptr)) == target.met(v) || d >= 17) return text;
  }
}

Judged judge_ratio(double ours, double peer, int decimals, const Target& target) {
  const double ratio = ours / peer;
  // Written as a negation so that a NaN peer is caught too; the second test catches a NaN or
  // infinite ratio.
  if (!(peer > 0) || !std::isfinite(ratio)) return {"not measured", "-"};
  return {figure(ratio, decimals, target), target.verdict(ratio)};
}

std::string grouped(int64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so positions still to come do not shift: 1234567 becomes 1234,567, then
  // 1,234,567.
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(size_t(at), ",");
  return digits;
}

std::string not_measured(int64_t testcases) { return "not measured: needs " + grouped(testcases) + " testcases"; }

namespace {

// The CPU quota of the control group in cores, rounded up; 0 when it has none.
unsigned quota_cores(const std::string& cgroups, const std::string& root) {
  std::ifstream groups(cgroups);
  for (std::string line; std::getline(groups, line);) {
    // "0::/path" is the unified hierarchy; "N:cpu,cpuacct:/path" or "N:cpu:/path" a v1 one.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    double quota = -1, period = 0;
    if (controllers.empty()) {
      std::ifstream max(root + path + "/cpu.max");
      std::string q;
      // For "max" quota stays at -1, which the test below reads as no limit.
      if (max >> q >> period && q != "max") quota = std::strtod(q.c_str(), nullptr);
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      for (const std::string& dir : {root + "/cpu" + path, root + "/cpu,cpuacct" + path}) {
        std::ifstream q(dir + "/cpu.cfs_quota_us"), p(dir + "/cpu.cfs_period_us");
        if (q >> quota && p >> period) break;
      }
    }
    // A quota of 150000 in a period of 100000 is 1.5 cores and gives 2. The first group with a
    // quota decides.
    if (quota > 0 && period > 0) return unsigned(std::ceil(quota / period));
  }
  return 0;
}

}  // namespace

unsigned usable_cores(const std::string& cgroups, const std::string& root) {
  cpu_set_t set;
  unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set))
                                                                : std::thread::hardware_concurrency();
  if (const unsigned quota = quota_cores(cgroups, root); quota > 0) cores = std::min(cores, quota);
  return cores;
}

}  // namespace road

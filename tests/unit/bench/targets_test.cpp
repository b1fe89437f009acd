/*
 * Checks how benchmark figures are rounded and judged against their targets, and how many cores a
 * run is told it may use. The first two tests are tables of plain numbers. The last one builds
 * small control group trees in a temporary directory and hands their paths to usable_cores, so the
 * host's own groups play no part; the CPU affinity, however, is the real one, which the test
 * narrows at its end and then puts back.
 */
#include "targets.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "test_util.hpp"

namespace fs = std::filesystem;
using road::Target;

// A figure shows the digits that decide its verdict: no more than asked for where they do.
TEST(BenchFigure, PrintsTheDigitsThatDecideItsTarget) {
  struct Case {
    double v;
    int decimals;
    Target target;
    const char* text;
  };
  // Rounding must not change the verdict: 0.696 at two decimals would read 0.70 and seem to reach
  // AtLeast 0.70, so a third digit is shown, while 0.704 may read 0.70 because both meet it. In
  // the same way 20.04 may not read 20.0 under AtMost 20.
  for (const Case& c : {
           Case{0.696, 2, {Target::AtLeast, 0.70}, "0.696"}, Case{0.704, 2, {Target::AtLeast, 0.70}, "0.70"},
           Case{0.6999999, 2, {Target::AtLeast, 0.70}, "0.6999999"}, Case{0.9996, 2, {Target::Below, 1}, "0.9996"},
           Case{1.0, 2, {Target::Below, 1}, "1.00"}, Case{20.04, 1, {Target::AtMost, 20}, "20.04"},
           Case{20.0, 1, {Target::AtMost, 20}, "20.0"}, Case{25440.4, 0, {Target::AtLeast, 40000}, "25440"},
       }) {
    EXPECT_EQ(road::figure(c.v, c.decimals, c.target), c.text) << c.v;
    // Reads the printed text back as a number and asks for the same verdict as the full value
    // gets. Verdicts are C strings, hence the comparison by content and not by pointer.
    EXPECT_STREQ(c.target.verdict(std::stod(c.text)), c.target.verdict(c.v)) << c.v;
  }
}

// A figure beside a peer's is judged by its ratio, the way its target points, with the digits
// that decide it; without a peer's figure it is not measured, whatever ours is.
TEST(BenchRatio, IsJudgedBesideThePeerOrNotMeasured) {
  struct Case {
    double ours, peer;
    Target target;
    const char* text;
    const char* verdict;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 29.3 / 132.8 is about 0.2206: two decimals would give 0.22 and look met, so 0.221 is expected,
  // whereas 30.0 / 132.8, about 0.226, already shows its miss as 0.23. A zero of ours is a real
  // measurement with ratio 0, but a peer of zero, below zero or NaN leaves no ratio to judge.
  for (const Case& c : {
           Case{25.8, 132.8, {Target::AtMost, 0.22}, "0.19", "met"},
           Case{30.0, 132.8, {Target::AtMost, 0.22}, "0.23", "MISSED"},
           Case{29.3, 132.8, {Target::AtMost, 0.22}, "0.221", "MISSED"},
           Case{1.2000001, 1, {Target::AtMost, 1.2}, "1.2000001", "MISSED"},
           Case{48260, 113234, {Target::AtLeast, 0.36}, "0.43", "met"},
           Case{35900, 100000, {Target::AtLeast, 0.36}, "0.359", "MISSED"},
           Case{0.28, 1.78, {Target::Below, 0.5}, "0.16", "met"},
           Case{0, 2.0, {Target::Below, 0.5}, "0.00", "met"},
           Case{1.0, 0, {Target::Below, 0.5}, "not measured", "-"},
           Case{0, 0, {Target::AtMost, 0.22}, "not measured", "-"},
           Case{1.0, -1, {Target::AtLeast, 0.36}, "not measured", "-"},
           Case{1.0, nan, {Target::AtMost, 1.2}, "not measured", "-"},
           Case{nan, 1.0, {Target::AtMost, 1.2}, "not measured", "-"},
       }) {
    const road::Judged j = road::judge_ratio(c.ours, c.peer, 2, c.target);
    EXPECT_EQ(j.text, c.text) << c.ours << " / " << c.peer;
    EXPECT_STREQ(j.verdict, c.verdict) << c.ours << " / " << c.peer;
  }
}

using BenchCores = ostrel::testing::TempDirTest;

// The cores of a run: its CPU affinity, fewer where a quota of its control group, of either
// hierarchy, allows fewer.
TEST_F(BenchCores, AreTheAffinityOrTheControlGroupsQuotaRoundedUp) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Expected counts are capped by this number, so that the rows also hold on a machine with fewer
  // cores than a quota would allow.
  const unsigned affinity = unsigned(CPU_COUNT(&all));
  auto write = [&](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  const std::string groups = (dir_ / "cgroup").string(), root = (dir_ / "sys").string();
  struct Case {
    std::string groups;
    std::vector<std::pair<std::string, std::string>> files;  // under root
    unsigned cores;
  };
  const std::string v1 = "12:memory:/m\n4:cpu,cpuacct:/job\n";
  // Quota divided by period is rounded up: 150000 / 100000 gives 2, 250000 / 100000 gives 3 and
  // 50000 / 100000 gives 1. The words max and -1 mean no quota. The cpuset row has quota files
  // too, but its controller only begins with cpu, so they must not count.
  for (const Case& c : {
           Case{"0::/job\n", {{"job/cpu.max", "max 100000\n"}}, affinity},
           Case{"0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, std::min(affinity, 2u)},
           Case{"0::/job\n", {{"job/cpu.max", "100000 100000\n"}}, 1},
           Case{v1,
                {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                std::min(affinity, 3u)},
           Case{"4:cpu:/job\n", {{"cpu/job/cpu.cfs_quota_us", "50000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
                1},
           Case{"4:cpu:/job\n",
                {{"cpu/job/cpu.cfs_quota_us", "-1\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
                affinity},
           Case{"4:cpuset:/job\n",
                {{"cpuset/job/cpu.cfs_quota_us", "100000\n"}, {"cpuset/job/cpu.cfs_period_us", "100000\n"}},
                affinity},
           Case{"", {}, affinity},
       }) {
    // Without this, quota files of an earlier row would still lie under the root and could decide
    // a later one.
    fs::remove_all(root);
    write(groups, c.groups);
    for (const auto& [file, text] : c.files) write(fs::path(root) / file, text);
    EXPECT_EQ(road::usable_cores(groups, root), c.cores) << c.groups;
  }
  // A group file that cannot be opened leaves the affinity as the answer, just as the empty one of
  // the last row does.
  EXPECT_EQ(road::usable_cores((dir_ / "missing").string(), root), affinity);

  // Pinned to one core, the run may use one.
  cpu_set_t one;
  // Takes the lowest CPU of the present affinity; a fixed number such as 0 might lie outside what
  // this process is allowed, and pinning to it would then fail.
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(road::usable_cores(groups, root), 1u);
  // Puts the first mask back, or the tests that follow in this process would stay on one core.
  sched_setaffinity(0, sizeof all, &all);
}

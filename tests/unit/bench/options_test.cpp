/*
 * Runs parse_options on argument lists written out as vectors, so no program is started. One test
 * walks a table of lists that must be refused and compares the whole text of the OptionError; the
 * other reads the fields that accepted lists produce. Both take paths from the fixture's temporary
 * directory, which lets --workdir meet a real folder, a plain file and a path with nothing there.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_util.hpp"

using road::OptionError;
using road::parse_options;

using BenchOptions = ostrel::testing::TempDirTest;

// What the command line refuses, before anything is made: a count out of its range (too large
// to be sane included), an unknown benchmark or argument, a value missing, a --workdir that is
// no folder, a program that the benchmarks asked for need.
TEST_F(BenchOptions, AreRefusedWithWhatIsWrong) {
  // missing is only named, never created; file is written by the next statement, whose temporary
  // stream closes at once, so it is on disk before parsing starts.
  const std::string file = (dir_ / "file").string(), missing = (dir_ / "missing").string();
  std::ofstream(file) << "x";
  struct Case {
    std::vector<std::string> args;
    std::string told;
  };
  // Most rows give no --server, yet are told of their bad value: values are judged before the
  // needed programs are. 99999999999 does not fit 32 bits and must get the same answer as 1001,
  // not wrap into the range.
  for (const Case& c : std::vector<Case>{
           {{"--clients", "99999999999"}, "--clients takes a whole number from 1 to 1,000, not '99999999999'"},
           {{"--clients", "1001"}, "--clients takes a whole number from 1 to 1,000, not '1001'"},
           {{"--scripts", "0"}, "--scripts takes a whole number from 1 to 1,000, not '0'"},
           {{"--repeats", "101"}, "--repeats takes a whole number from 1 to 100, not '101'"},
           {{"--testcases", "-1"}, "--testcases takes a whole number from 1 to 1,000,000, not '-1'"},
           {{"--scale-testcases", "1000001"},
            "--scale-testcases takes a whole number from 1 to 1,000,000, not '1000001'"},
           {{"--client-testcases", "1e3"}, "--client-testcases takes a whole number from 1 to 1,000,000, not '1e3'"},
           {{"--logview-testcases", "+5"}, "--logview-testcases takes a whole number from 1 to 1,000,000, not '+5'"},
           {{"--time-limit", "86401"}, "--time-limit takes a whole number from 1 to 86,400, not '86401'"},
           {{"--time-limit", ""}, "--time-limit takes a whole number from 1 to 86,400, not ''"},
           {{"--only", "memoryx"}, "no benchmark named 'memoryx'"},
           {{"--bogus"}, "unknown argument '--bogus'"},
           {{"--keep", "--scripts"}, "--scripts needs a value"},
           {{"--workdir", missing}, "--workdir '" + missing + "' does not exist"},
           {{"--workdir", file}, "--workdir '" + file + "' is not a folder"},
           {{"--server", "s"}, "--server and --nil-server are needed"},
           {{"--server", "s", "--nil-server", "n"}, "the logview benchmark needs --browser-driver"},
       }) {
    try {
      parse_options(c.args);
      // Reached only when nothing was thrown; it records the failure without returning, so the
      // later rows still run.
      ADD_FAILURE() << c.told << ": accepted";
    } catch (const OptionError& e) {
      EXPECT_EQ(e.what(), c.told);
    }
  }
}

TEST_F(BenchOptions, TakeTheirValuesAndStopAtHelp) {
  // 1000 is the limit itself, so the range includes its end. The zeros before 1000000 show that
  // the number is judged, not the length of its text.
  const road::Options o = parse_options({"--server", "s", "--nil-server", "n", "--only", "answers", "--clients", "1000",
                                         "--scale-testcases", "0001000000", "--workdir", dir_.string(), "--keep"});
  EXPECT_EQ(o.clients, 1000);
  EXPECT_EQ(o.scale_testcases, 1000000);
  EXPECT_EQ(o.workdir, dir_.string());
  EXPECT_TRUE(o.keep);
  EXPECT_TRUE(o.wanted("answers"));
  EXPECT_FALSE(o.wanted("logview"));  // so no --browser-driver is needed
  // Parsing ends at --help, so --bogus, refused in the table above, is never reached.
  EXPECT_TRUE(parse_options({"--keep", "--help", "--bogus"}).help);
  EXPECT_TRUE(parse_options({"--sample"}).sample);  // needs no program
}

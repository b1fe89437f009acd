/*
 * Checks the client side of Vantry: the text of a result file, the file names it may be written
 * under, and the run of an external importer with its arguments, failures and time limit. The
 * importer is a shell script written afresh into the test's own folder; it saves its arguments
 * first and then does what the test wants of it. Settings are passed in directly, except in the
 * last test, which reads them from the environment.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vantryclient/importer.hpp"
#include "test_util.hpp"
#include "vantryclient/result_file.hpp"

namespace vantry {
namespace {

namespace fs = std::filesystem;

using ostrel::testing::read_file;

// The script, its saved arguments and the result files live in dir_, so each test starts without
// any of them.
class VantryClientTest : public ostrel::testing::TempDirTest {
 protected:

  // An importer program of body (a shell script) that first writes its arguments,
  // separated by NUL bytes, to args.
  ImporterSettings importer(const std::string& body) const {
    const fs::path program = dir_ / "importer.sh";
    // NUL is the one byte that an argument cannot hold, so it separates them without doubt even
    // where a value contains a line end. The arguments are saved before body runs, hence also when
    // body fails or hangs.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                           << (dir_ / "args").string() << "'\n"
                           << body << "\n";
    chmod(program.c_str(), 0755);
    return ImporterSettings{program.string(), std::chrono::seconds(20)};
  }
  std::vector<std::string> importer_args() const {
    std::vector<std::string> args;
    std::string all = read_file(dir_ / "args");
    // Each argument ends with a NUL, so "a\0b\0" gives start 0 and end 1, then start 2 and end 3,
    // and the search from 4 finds nothing. A file that is empty or absent gives an empty list.
    for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(all.substr(start, end - start));
    return args;
  }
  // The file v.results need not exist, since the script only records its name. The four null
  // values add no argument.
  void run(const ImporterSettings& settings, const Mapping& named = {}) const {
    call_importer((dir_ / "v.results").string(), "db", "ann", nullptr, nullptr, nullptr, nullptr, named, settings);
  }
};

TEST_F(VantryClientTest, ResultFileIsOneJsonObjectPerLine) {
  GlobalRecord global(Mapping{{"test_suite", "job"}, {"we=ird \"name\"", "v"}});
  ResultRecord r1(Mapping{{"id", "T1"},
                          {"diag", "a\nb\tc"},
                          {"none", nullptr},
                          {"count", 3},
                          {"ok", true},
                          {"rate", 1.5},
                          {"odd", "\xff q \x01\x7f \xc3\xa9"},
                          {"path", "C:\\logs\\a.log"},
                          {"when", ostrel::Duration{1'000'000}}});
  ResultRecord r2;
  r2.set("id", "T2");
  r2.set("id", "T2b");  // a name set again keeps its place
  SummaryRecord summary(Mapping{{"num_scripts", 0}});
  EXPECT_EQ(format_vantry_file(global, {r1, r2}, summary),
            "{\"format\": \"vantry-results\", \"version\": 1}\n"
            "{\"record\": \"global\", \"fields\": {\"test_suite\": \"job\", \"we=ird \\\"name\\\"\": \"v\"}}\n"
            "{\"record\": \"result\", \"fields\": {\"id\": \"T1\", \"diag\": \"a\\nb\\tc\", \"none\": null, "
            "\"count\": 3, \"ok\": true, \"rate\": 1.5, \"odd\": \"\xef\xbf\xbd q \\u0001\\u007f \xc3\xa9\", "
            "\"path\": \"C:\\\\logs\\\\a.log\", \"when\": \"0:00:01\"}}\n"
            "{\"record\": \"result\", \"fields\": {\"id\": \"T2b\"}}\n"
            "{\"record\": \"summary\", \"fields\": {\"num_scripts\": 0}}\n");
}

TEST_F(VantryClientTest, ResultFileNeedsAPlainFileNamePrefix) {
  GlobalRecord global;
  SummaryRecord summary;
  // The length 3 is given because a plain literal would end at the NUL and leave "a", which is
  // allowed.
  const std::string refused[] = {"../up", "a/b", "/abs", "..", ".", std::string("a\0b", 3)};
  for (const std::string& prefix : refused) {
    EXPECT_THROW(write_vantry_file(dir_.string(), prefix, global, {}, summary), ostrel::ValueError) << prefix;
  }
  // A refusal must come before anything is created, so the folder is still empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "up.results"));

  // The old file is longer than the new text, so any part of it that survived would show in the
  // comparison.
  std::ofstream(dir_ / "job.results") << std::string(5000, 'x');
  write_vantry_file(dir_.string(), "job", global, {}, summary);
  EXPECT_EQ(read_file(dir_ / "job.results"), format_vantry_file(global, {}, summary));
  // Only "." and ".." are special among names made of dots: "..." is an ordinary prefix.
  for (const char* plain : {"", "x..y", "...", ".hidden"}) {
    write_vantry_file(dir_.string(), plain, global, {}, summary);
    EXPECT_TRUE(fs::exists(dir_ / (std::string(plain) + ".results"))) << plain;
  }
  // The folder and the name are joined with a slash as they stand, so a folder that ends in one
  // yields two.
  EXPECT_EQ(vantry_file_path("/logs/", "v"), "/logs//v.results");
}

TEST_F(VantryClientTest, ImporterGetsEachNamedValueAsOneArgument) {
  // A shell would expand or split this text; it must arrive byte for byte, with its final line
  // end.
  const std::string tricky = "two words \"double\" 'single' $HOME `date` ; rm -rf x\n";
  // A named value under one of the importer's own names is left out: "user" is given once.
  run(importer("exit 0"),
      Mapping{{"note", tricky}, {"user", "mallory"}, {"priority", 2}, {"skip", nullptr}, {"flag", false}});
  // A null value adds no argument, while false is a value and is written "False".
  EXPECT_EQ(importer_args(), (std::vector<std::string>{(dir_ / "v.results").string(), "--dns=db", "--user=ann",
                                                       "--note=" + tricky, "--priority=2", "--flag=False"}));
}

TEST_F(VantryClientTest, FailedImportsRaise) {
  struct Case {
    const char* body;  // of the importer program; nullptr for the settings below
    ImporterSettings settings;
    Mapping named;
    const char* message_part;
  };
  // In the second case $$ is the shell's own process id, so the script ends itself by a signal and
  // has no exit status. The settings left empty have no program, which is an error of its own.
  const Case cases[] = {
      {"exit 3", {}, {}, "exited with status 3"},
      {"kill -TERM $$", {}, {}, "was ended by signal Terminated"},
      {nullptr, {(dir_ / "missing").string()}, {}, "could not be started: No such file or directory"},
      {nullptr, {}, {}, "no Vantry importer is configured"},
      {"exit 0", {}, {{"not a name", "x"}}, "must be an identifier, not 'not a name'"},
  };
  for (const Case& c : cases) {
    // The last case would save its arguments if it were started, so clearing them here lets the
    // final check prove that the name is refused first.
    fs::remove(dir_ / "args");
    try {
      run(c.body ? importer(c.body) : c.settings, c.named);
      ADD_FAILURE() << "no error: " << c.message_part;
    } catch (const ImportError& e) {
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));  // the refused name started nothing
}

TEST_F(VantryClientTest, TimeLimitKillsTheImporterAndWhatItStarted) {
  // The script notes the process id of its background sleep and then waits for it; without the
  // wait it would exit with 0 before the limit is reached.
  ImporterSettings settings = importer("sleep 30 & echo $! > '" + (dir_ / "child").string() + "'; wait");
  settings.time_limit = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  try {
    run(settings);
    ADD_FAILURE() << "no error";
  } catch (const ImportError& e) {
    EXPECT_NE(e.message().find("killed after its time limit of 300 ms"), std::string::npos) << e.message();
  }
  // The sleep lasts 30 seconds, so a shorter run shows that nobody waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const pid_t child = std::stoi(read_file(dir_ / "child"));
  // The sleep was in the importer's process group: it ends too (a zombie counts as ended).
  auto ended = [&] {
    // On Linux the state letter follows the program name, which is in parentheses and may contain
    // some itself; hence the search for the last one. In "812 (sleep) Z 1" it is at 10, and 10 + 2
    // is the Z. No such file means that the process is gone.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
  };
  // The process may take a moment to disappear after the kill, so this polls for up to 200 times
  // 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended());
}

TEST_F(VantryClientTest, SettingsFromTheEnvironment) {
  // Variables set by whoever runs the tests would otherwise replace the defaults.
  unsetenv("OSTREL_VANTRY_IMPORTER");
  unsetenv("OSTREL_VANTRY_IMPORT_TIMEOUT");
  ImporterSettings defaults = ImporterSettings::from_environment();
  EXPECT_EQ(defaults.program, "");
  EXPECT_EQ(defaults.time_limit, std::chrono::seconds(300));
  setenv("OSTREL_VANTRY_IMPORTER", "/opt/vantry/import", 1);
  setenv("OSTREL_VANTRY_IMPORT_TIMEOUT", "2.5", 1);
  ImporterSettings set = ImporterSettings::from_environment();
  EXPECT_EQ(set.program, "/opt/vantry/import");
  EXPECT_EQ(set.time_limit, std::chrono::milliseconds(2500));
  // The limit must be a number above zero with nothing after it; "nan" is refused although number
  // parsers commonly accept it.
  for (const char* bad : {"0", "-1", "ten", "5s", "nan"}) {
    setenv("OSTREL_VANTRY_IMPORT_TIMEOUT", bad, 1);
    EXPECT_THROW(ImporterSettings::from_environment(), ImportError) << bad;
  }
  unsetenv("OSTREL_VANTRY_IMPORTER");
  unsetenv("OSTREL_VANTRY_IMPORT_TIMEOUT");
}

}  // namespace
}  // namespace vantry

/*
 * Drives the server's Vantry requests and checks what they leave behind: attributes stored on the
 * current context or on the suite, a result file in the test's folder, and the arguments handed to
 * an importer program. The importer is a small shell script that the server finds through an
 * environment variable and that records what it was called with. The fixture gives the suite its
 * times and a submitter before a test starts. Refusals are compared as text, a fault code followed
 * by the message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/core/datetime.hpp"
#include "server_fixture.hpp"
#include "test_util.hpp"

namespace ostrel {
namespace {

using testing::ContextRequestTest;
using testing::read_file;

class VantryRequestsTest : public ContextRequestTest {
 protected:
  // The base part runs first, because the lines after it work on the suite. A report needs the
  // start time: with it set to null, as in the failed import test, building the records ends in a
  // TypeError.
  void SetUp() override {
    ContextRequestTest::SetUp();
    suite_->set(field::starttime, now_local());
    suite_->set(field::stoptime, now_local());
    // This name comes back as --user=ann when a request names no user, and as zolt_user in the
    // summary record.
    suite_->initinfo().set("submitter", "ann");
  }
  // The environment belongs to the whole process, so a path left in it would reach the tests that
  // run later.
  void TearDown() override {
    unsetenv("OSTREL_VANTRY_IMPORTER");
    ContextRequestTest::TearDown();
  }

  // An importer that writes its arguments, one per line, to args.txt and exits with
  // status.
  void fake_importer(int status) {
    const std::filesystem::path program = dir_ / "importer.sh";
    // The stream is a temporary, closed at the end of this statement, so the script is complete
    // before it is run; Linux refuses to execute a file still open for writing. The shell's printf
    // repeats its format for each argument, which gives one line apiece.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args.txt").string() << "'\nexit "
                           << status << "\n";
    chmod(program.c_str(), 0755);
    setenv("OSTREL_VANTRY_IMPORTER", program.c_str(), 1);
    // Arguments of an earlier run must go, so that importer_args() answers "" until the importer
    // has run again.
    std::filesystem::remove(dir_ / "args.txt");
  }
  std::string importer_args() const { return read_file(dir_ / "args.txt"); }
};

// Values are stored in upper case under names kept as given, and a later call merges into the
// earlier ones: Team turns from BLUE to RED while build stays R1B.
TEST_F(VantryRequestsTest, SetVantryextraStoresOnTheCurrentTestcaseOrSubtestOnly) {
  server().start_testcase(req({{"tcid", "T1"}, {"logfilepath", logfile_}}));
  auto tc = std::dynamic_pointer_cast<CaseResult>(current());
  EXPECT_EQ(fault([&] { return server().set_vantryextra(req()); }), "");
  EXPECT_EQ(repr(tc->get("vantryextra")), "{}");
  server().set_vantryextra(req({{"build", "r1b"}, {"Team", "blue"}}));
  server().set_vantryextra(req({{"Team", "red"}}));
  EXPECT_EQ(repr(tc->get("vantryextra")), "{'build': 'R1B', 'Team': 'RED'}");
  // Upper-casing is a string operation, so the integer 5 ends in an AttributeError under fault
  // code 1.
  EXPECT_EQ(fault([&] {
              return server().set_vantryextra(req({{"n", 5}}));
            }),
            "1:AttributeError:'int' object has no attribute 'upper'");

  // The subtest is now the current context and starts with a mapping of its own, so the testcase
  // still holds RED after this.
  server().start_subtest(req({{"subtcid", "S1"}, {"logfilepath", logfile_}}));
  server().set_vantryextra(req({{"Team", "green"}}));
  EXPECT_EQ(repr(current()->get("vantryextra")), "{'Team': 'GREEN'}");
  EXPECT_EQ(repr(tc->get("vantryextra")), "{'build': 'R1B', 'Team': 'RED'}");
  server().stop_subtest(req());

  server().start_scriptsection(req({{"sectionid", "setup"}, {"logfilepath", logfile_}}));
  EXPECT_EQ(fault([&] {
              return server().set_vantryextra(req({{"Team", "x"}}));
            }),
            "111:In process 1 on h: INVALID_OPERATION. Cannot ' set custom vantry attributes ' in "
            "ScriptSection(tag='setup', name='setup').");
  EXPECT_EQ(own_stack_size(), 5u);  // refused, not stopped
}

TEST_F(VantryRequestsTest, SetVantryClimbsToTheSuite) {
  server().start_testcase(req({{"tcid", "T1"}, {"logfilepath", logfile_}}));
  server().start_scriptsection(req({{"sectionid", "setup"}, {"logfilepath", logfile_}}));
  server().start_scriptstep(
      req({{"id", "s"}, {"index", "1"}, {"logfilepath", logfile_}, {"name", "s"}, {"continue_", false}}));
  // The current context is a step inside a section inside a testcase, yet the values must arrive
  // at the suite.
  EXPECT_EQ(fault([&] {
              return server().set_vantry(
                  req({{"dnsname", "vdb"}, {"attributes", List{Mapping{{"name", "a"}, {"value", "1"}}}}}));
            }),
            "");
  EXPECT_EQ(suite_->vantry().get("dnsname"), Value("vdb"));
  EXPECT_EQ(suite_->vantry().attributes().size(), 1u);

  // A client without any context, in both modes; the message names the context looked up.
  server().register_client("lone", "9", "h", "1");
  // The three contexts started above and the three beneath them are popped, so that lone,
  // registered with process 1 on h, finds none there either.
  for (int i = 0; i < 6; ++i) server().state().pop_context("h", "1");
  Value lone = Mapping{{"clienthost", "lone"}, {"pid", "9"}, {"dnsname", "other"}};
  EXPECT_EQ(fault([&] { return server().set_vantry(lone); }),
            "111:In process 9 on lone: INVALID_OPERATION. Cannot ' set vantry ' in None.");
  lenient();
  // In lenient mode the same request is dropped without a fault: dnsname stays vdb and does not
  // become other. A request without clienthost is still refused in this mode.
  EXPECT_EQ(fault([&] { return server().set_vantry(lone); }), "");
  EXPECT_EQ(suite_->vantry().get("dnsname"), Value("vdb"));
  EXPECT_EQ(fault([&] { return server().set_vantry(Mapping{{"pid", "9"}}); }), missing("clienthost"));
}

TEST_F(VantryRequestsTest, ReportWritesTheResultFileNamedByThePrefix) {
  struct Case {
    Value request;
    const char* file;  // nullptr: refused, nothing written
  };
  // A null request and an empty one both use the prefix vantry, whereas an empty filename counts
  // as given and yields ".results". Two dots inside a name are fine; a slash, "." or ".." as the
  // name is not. The post values 0 and "" count as false.
  for (const Case& c : {Case{nullptr, "vantry.results"}, Case{Mapping{}, "vantry.results"},
                        Case{req({{"filename", "jobA"}}), "jobA.results"}, Case{req({{"filename", ""}}), ".results"},
                        Case{req({{"filename", "../escape"}}), nullptr}, Case{req({{"filename", "a/b"}}), nullptr},
                        Case{req({{"filename", ".."}}), nullptr}, Case{req({{"filename", "."}}), nullptr},
                        Case{req({{"filename", "x..y"}}), "x..y.results"}, Case{req({{"post", 0}}), "vantry.results"},
                        Case{req({{"post", ""}}), "vantry.results"}}) {
    std::filesystem::remove_all(dir_ / "a");
    // Four of the cases write vantry.results, so the check for the file would pass on an old one
    // if it were not removed here.
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().extension() == ".results") std::filesystem::remove(e.path());
    clear_log();
    std::string answer = fault([&] { return server().generate_vantry_report(c.request); });
    if (c.file) {
      EXPECT_EQ(answer, "") << repr(c.request);
      EXPECT_TRUE(std::filesystem::exists(dir_ / c.file)) << repr(c.request);
      // The first line is 43 characters long, its line end included.
      EXPECT_EQ(read_file(dir_ / c.file).substr(0, 43), "{\"format\": \"vantry-results\", \"version\": 1}\n");
    } else {
      EXPECT_TRUE(answer.starts_with("1:ValueError:the file name prefix must be a plain file name")) << answer;
      EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "escape.results"));
    }
    // An import announces itself with an Info message, so an empty list shows that none was begun.
    EXPECT_TRUE(messages(LogLevel::Info).empty()) << repr(c.request);
    EXPECT_EQ(trace(), (std::vector<std::string>{"> generate_vantry_report", "< generate_vantry_report"}));
  }
}

TEST_F(VantryRequestsTest, ImportGetsTheFileTheSettingsAndTheOtherMembers) {
  fake_importer(0);
  suite_->vantry().set_args(Mapping{{"dnsname", "suite-db"}});
  EXPECT_EQ(server().generate_vantry_report(req({{"filename", "jobA"}, {"post", true}, {"priority", 2}})), Value(true));
  // The file comes first, then the importer's own arguments, then the other members. The members
  // filename and post steer the request itself and are not passed on.
  EXPECT_EQ(importer_args(), dir_.string() + "/jobA.results\n--dns=suite-db\n--user=ann\n--priority=2\n");
  EXPECT_EQ(messages(LogLevel::Info),
            (std::vector<std::string>{"Uploading results to Vantry. Might take some time..."}));

  EXPECT_TRUE(warnings().empty());

  // A further member named like one of the importer's own arguments is not given twice.
  EXPECT_EQ(server().generate_vantry_report(req({{"post", "yes"},
                                                 {"dns", "given-db"},
                                                 {"vantry_user", "bob"},
                                                 {"user", "mallory"},
                                                 {"folder", "f"},
                                                 {"config_id", 7},
                                                 {"kelos_commands_file", "k.txt"},
                                                 {"importer_options", "-q"}})),
            Value(true));
  // The request names kelos_commands_file after folder and config_id, but it is one of the
  // importer's own arguments and so precedes them. The value -q stays part of its argument and
  // does not become an option.
  EXPECT_EQ(importer_args(),
            dir_.string() +
                "/vantry.results\n--dns=given-db\n--user=bob\n--kelos_commands_file=k.txt\n--folder=f\n"
                "--config_id=7\n--importer_options=-q\n");
  EXPECT_EQ(warnings(), (std::vector<std::string>{"The member user is not handed to the Vantry importer: its --user "
                                                  "is given once, from the request's own settings."}));

  suite_->vantry().set("dnsname", nullptr);
  // With dns empty and the suite's dnsname null, --dns is left out altogether; an empty
  // vantry_user falls back to the submitter.
  server().generate_vantry_report(req({{"post", 1}, {"dns", ""}, {"vantry_user", ""}}));
  EXPECT_EQ(importer_args(), dir_.string() + "/vantry.results\n--user=ann\n");
}

TEST_F(VantryRequestsTest, AFailedImportAnswersFalseAndKeepsTheFile) {
  fake_importer(3);
  // A status other than 0 is answered as false, not raised as a fault, and the file written before
  // the import stays.
  EXPECT_EQ(server().generate_vantry_report(req({{"post", true}})), Value(false));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "vantry.results"));
  unsetenv("OSTREL_VANTRY_IMPORTER");  // none configured
  EXPECT_EQ(server().generate_vantry_report(Mapping{{"post", true}}), Value(false));

  suite_->set(field::starttime, nullptr);  // the records cannot be built: no file, no import
  // The earlier calls left this file, which would hide whether the failing call wrote one.
  std::filesystem::remove(dir_ / "vantry.results");
  EXPECT_TRUE(fault([&] {
                return server().generate_vantry_report(Mapping{{"post", true}});
              }).starts_with("1:TypeError:"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "vantry.results"));
}

// The answer is a list of three: the global record, a list with one record per result, and the
// summary.
TEST_F(VantryRequestsTest, ResultsAnswerTheThreeRecordsAsStructs) {
  server().start_testcase(req({{"tcid", "T1"}, {"logfilepath", logfile_}}));
  Value answer = server().generate_vantry_results();
  ASSERT_EQ(answer.as_list().size(), 3u);
  EXPECT_EQ(repr(answer.as_list()[0]), "{'test_suite': ''}");
  ASSERT_EQ(answer.as_list()[1].as_list().size(), 1u);
  EXPECT_EQ(*answer.as_list()[1].as_list()[0].as_map().find("id"), Value("T1"));
  EXPECT_EQ(*answer.as_list()[2].as_map().find("zolt_user"), Value("ann"));

  // One record on its own: of an element only, which a remote call cannot send.
  EXPECT_EQ(server().get_vantry_resultrecord(current()), answer.as_list()[1].as_list()[0]);
  // A testcase's id is not looked up: the argument must be the element itself.
  EXPECT_EQ(fault([&] { return server().get_vantry_resultrecord(Value("T1")); }),
            "1:TypeError:a Vantry result record is made of a testcase or a subtest, not 'T1'");
}

}  // namespace
}  // namespace ostrel

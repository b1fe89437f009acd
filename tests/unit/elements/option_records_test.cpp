// The records that refuse a bad option with fault 104: Pilo and ScriptOrvHandler.
#include <gtest/gtest.h>

#include "elements/element_test_util.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/testscriptinitinfo/script_orv_handler.hpp"
#include "ostrel/tsinitinfo/params/report/pilo.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::body_of;

// The text does not name the option, so a case with two bad options cannot show which was met
// first.
const char* const kInvalidOption = "InvalidOptionError:'Invalid option for a certain field/element'";

// Builds the text of a refused kind, which holds both types and the key twice: mismatch("bool",
// "int", "alignment") starts with the arguments of the error and ends in "Got <class 'int'>, for
// alignment".
std::string mismatch(const char* expecting, const char* got, const char* key) {
  return std::string("TypeMismatchError:TypeMismatchError(<class '") + expecting + "'>, <class '" + got +
         "'>, '" + key + "'): Expecting <class '" + expecting + "'>, Got <class '" + got + "'>, for " + key;
}

// The constructor takes nothing but true booleans: the integers 1 and 0 are refused, and so is an
// explicit null, which set_args accepts.
TEST(PiloRecord, Construction) {
  struct Case {
    const char* what;
    Mapping kwargs;
    std::string result;  // the XML, or the failure
  } cases[] = {
      {"fresh", {}, "<pilo/>\n"},
      {"both switches", {{"alignment", true}, {"traceback", false}},
       "<pilo>\n  <alignment>1</alignment>\n  <traceback>0</traceback>\n</pilo>\n"},
      {"other names ignored", {{"traceback", true}, {"sort", 5}}, "<pilo>\n  <traceback>1</traceback>\n</pilo>\n"},
      {"integer alignment", {{"alignment", 1}}, kInvalidOption},
      {"text traceback", {{"traceback", "yes"}}, kInvalidOption},
      {"explicit no value", {{"alignment", nullptr}}, kInvalidOption},
      {"both bad", {{"traceback", 0}, {"alignment", "x"}}, kInvalidOption},
  };
  for (const auto& c : cases) {
    std::string got;
    // got is filled only if construction succeeds; otherwise error holds the text. One expected
    // string can thus serve both outcomes.
    std::string error = failure([&] { got = body_of(Pilo(c.kwargs)); });
    EXPECT_EQ(error.empty() ? got : error, c.result) << c.what;
  }
  // failure gives the error as text without its code, so the exception is caught here to read it.
  // FAIL ends the test if nothing is thrown.
  try {
    Pilo({{"alignment", 1}});
    FAIL();
  } catch (const InvalidOptionError& e) {
    EXPECT_EQ(e.faultCode(), 104);
  }
}

TEST(PiloRecord, SetArgs) {
  Pilo pilo({{"alignment", true}, {"traceback", true}});
  // The same bad value that the constructor answers with InvalidOptionError gives a
  // TypeMismatchError here. The valid false for traceback is not stored either: the XML below
  // still shows 1 for both.
  EXPECT_EQ(failure([&] { pilo.set_args({{"alignment", 1}, {"traceback", false}}); }),
            mismatch("bool", "int", "alignment"));
  EXPECT_EQ(failure([&] { pilo.set_args({{"traceback", "False"}}); }), mismatch("bool", "str", "traceback"));
  EXPECT_EQ(body_of(pilo), "<pilo>\n  <alignment>1</alignment>\n  <traceback>1</traceback>\n</pilo>\n");
  // Null removes alignment from the XML, and the unknown pid is ignored.
  pilo.set_args({{"alignment", nullptr}, {"traceback", false}, {"pid", 3}});
  EXPECT_EQ(body_of(pilo), "<pilo>\n  <traceback>0</traceback>\n</pilo>\n");
}

class ScriptOrvHandlerTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each has its own capture. TearDown must take it
  // off the logger, which is looked up by name and not owned by the fixture.
  void SetUp() override { get_logger(ScriptOrvHandler::kLoggerName).add_handler(capture_); }
  void TearDown() override { get_logger(ScriptOrvHandler::kLoggerName).remove_handler(capture_.get()); }

  // Gives each record as logger name, level and message with single spaces between, the form that
  // refusal builds.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const LogRecord& r : capture_->records())
      lines.push_back(r.name + " " + level_name(r.level) + " " + r.message);
    return lines;
  }
  // shown is the refused value as text, for example None for null or 5 for the integer. An empty
  // string leaves two blanks in a row before "is not".
  static std::string refusal(const std::string& shown) {
    return std::string(ScriptOrvHandler::kLoggerName) +
           " ERROR type of orvhandler in a testscript should be testcase or section. " + shown +
           " is not a valid value";
  }

  std::shared_ptr<CaptureHandler> capture_ = std::make_shared<CaptureHandler>();
};

TEST_F(ScriptOrvHandlerTest, FreshAndAcceptedXml) {
  // A fresh record already has the type testcase, while name and criteria are written empty.
  EXPECT_EQ(body_of(ScriptOrvHandler()),
            "<orvhandler>\n  <name/>\n  <type>testcase</type>\n  <criteria/>\n</orvhandler>\n");
  ScriptOrvHandler h({{"type", "section"}, {"clienthost", "h"}, {"pid", 2}});
  EXPECT_EQ(h.get("type"), Value("section"));
  h.set_args({{"name", "collect"}, {"criteria", "fail|error"}, {"clienthost", "h"}, {"pid", 2}});
  EXPECT_EQ(body_of(h),
            "<orvhandler>\n  <name>collect</name>\n  <type>section</type>\n  <criteria>fail|error</criteria>\n"
            "</orvhandler>\n");
  h.set_args({{"name", nullptr}});
  EXPECT_EQ(body_of(h), "<orvhandler>\n  <type>section</type>\n  <criteria>fail|error</criteria>\n</orvhandler>\n");
  EXPECT_EQ(h.str(), "ScriptOrvHandler");
  EXPECT_TRUE(logged().empty());
}

// The type must match testcase or section exactly: another case, a blank at either end or a plural
// is refused. Null is refused too, although it is accepted for name.
TEST_F(ScriptOrvHandlerTest, RefusedTypes) {
  struct Case {
    Value type;
    std::string shown;
  } cases[] = {
      {"Testcase", "Testcase"}, {" section", " section"}, {"section ", "section "}, {"testcases", "testcases"},
      {"", ""},                 {nullptr, "None"},
  };
  for (const auto& c : cases) {
    capture_->clear();
    // Each case is refused twice, here and in set_args below, so two equal lines are expected in
    // the log. Clearing the capture first keeps the lines of the previous case out.
    EXPECT_EQ(failure([&] { ScriptOrvHandler({{"name", "n"}, {"type", c.type}}); }), kInvalidOption) << c.shown;
    ScriptOrvHandler h({{"type", "section"}});
    EXPECT_EQ(failure([&] { h.set_args({{"name", "new"}, {"criteria", "fail"}, {"type", c.type}}); }),
              kInvalidOption)
        << c.shown;
    // The value of type is judged after name and criteria have been stored, so those two are new
    // while type keeps section. A wrong kind, in contrast, stores nothing.
    EXPECT_EQ(h.get("name"), Value("new"));
    EXPECT_EQ(h.get("criteria"), Value("fail"));
    EXPECT_EQ(h.get("type"), Value("section"));
    EXPECT_EQ(logged(), (std::vector<std::string>{refusal(c.shown), refusal(c.shown)})) << c.shown;
  }
  capture_->clear();
  // The constructor makes no separate check of the kind: an integer type is refused and logged
  // like any other bad value.
  EXPECT_EQ(failure([] { ScriptOrvHandler({{"type", 5}}); }), kInvalidOption);
  EXPECT_EQ(logged(), std::vector<std::string>{refusal("5")});
}

TEST_F(ScriptOrvHandlerTest, TypeMismatchStoresNothing) {
  ScriptOrvHandler h({{"name", "old"}, {"type", "section"}});
  EXPECT_EQ(failure([&] { h.set_args({{"name", "new"}, {"criteria", 3}}); }), mismatch("str", "int", "criteria"));
  // set_args checks the kind of type before its value, so a boolean gives a mismatch, logs nothing
  // and leaves the name at old.
  EXPECT_EQ(failure([&] { h.set_args({{"type", true}, {"name", "new"}}); }), mismatch("str", "bool", "type"));
  EXPECT_EQ(h.get("name"), Value("old"));
  // A call without type does not judge or change it, so section stays and nothing is logged.
  h.set_args({{"criteria", "error"}});
  EXPECT_EQ(h.get("type"), Value("section"));
  EXPECT_TRUE(logged().empty());
  // Construction stores name and criteria of any kind.
  EXPECT_EQ(ScriptOrvHandler({{"name", 7}}).get("name"), Value(7));
}

}  // namespace
}  // namespace ostrel

/*
 * Checks what the fault classes tell a caller: their code, class name and message, built from
 * defaults or from arguments, and the quoted text form that ends up in logs. The case tables hold
 * functions that build a fault and hand it over as a plain OstrelError, so code, name and message
 * must survive in the base object. The defaults are also compared with the two lookup tables, code
 * to name and name to code, which the last test walks on their own for order, size and agreement.
 */
#include "ostrel/exceptions/ostrel_faults.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace ostrel {
namespace {

struct FaultCase {
  // Returns the base by value, whatever class the lambda builds, so the loops see only what the
  // base itself carries.
  std::function<OstrelError()> make;
  std::string class_name;
  int code;
  std::string message;
};

// Every class built without arguments: its row's code and its default message.
TEST(OstrelFaults, DefaultsOfEveryClass) {
  const FaultCase cases[] = {
      {[] { return TestscriptNotFound(); }, "TestscriptNotFound", 101, "Test script not found"},
      {[] { return TestcaseNotFound(); }, "TestcaseNotFound", 102, "Testcase with ID 0 not found"},
      {[] { return SubTestNotFound(); }, "SubTestNotFound", 103, "Subtest with ID 0 not found"},
      {[] { return InvalidOptionError(); }, "InvalidOptionError", 104,
       "Invalid option for a certain field/element"},
      {[] { return UnknownParentPIDError(); }, "UnknownParentPIDError", 105,
       "Client (host: None, pid: 0) parent of Client (host: None, pid: 0) not registered with Ostrel "
       "ContextStack"},
      {[] { return UnknownParentClientError(); }, "UnknownParentClientError", 106,
       "Client (host: None, pid: 0) parent of Client (host: None, pid: 0) not registered with the server (or "
       "has "
       "been terminated)."},
      {[] { return UnknownPIDError(); }, "UnknownPIDError", 107,
       "Could not find a registered client with pid=0 in Ostrel ContextStack"},
      {[] { return UnknownClientError(); }, "UnknownClientError", 108,
       "Client (host: None, pid: 0) not registered with the server (or has been terminated)."},
      {[] { return NoConnectionError(); }, "NoConnectionError", 109,
       "Client process 0 is not connected to server localhost:0"},
      {[] { return ServerNotStarted(); }, "ServerNotStarted", 110,
       "Server could not be started. Ostrel server will not be started"},
      {[] { return InvalidOperationError(); }, "InvalidOperationError", 111, "In process 0 on None: None"},
  };
  for (const auto& c : cases) {
    OstrelError e = c.make();
    EXPECT_EQ(e.type_name(), c.class_name);
    EXPECT_EQ(e.faultCode(), c.code) << c.class_name;
    // Both tables must agree with the object: for TestscriptNotFound the name leads to 101, and
    // 101 leads back to the name.
    EXPECT_EQ(e.faultCode(), OstrelFaultCodes.at(c.class_name));
    EXPECT_EQ(OstrelFaults.at(c.code), c.class_name);
    // faultString can be nil, as it is for a bare OstrelError, so the kind is asserted before the
    // text is read.
    ASSERT_TRUE(e.faultString().is_text()) << c.class_name;
    EXPECT_EQ(e.faultString().as_text(), c.message) << c.class_name;
  }
}

TEST(OstrelFaults, MessagesFromArguments) {
  // Argument order is not message order. UnknownParentPIDError(42, 7, "h1") takes the client's
  // pid, then the parent's, then one host for both, while the message names the parent (pid 7)
  // first. UnknownParentClientError takes host and pid of the client, then those of the parent.
  // NoConnectionError(8080, 99) takes the port before the pid.
  const FaultCase cases[] = {
      {[] { return TestcaseNotFound("tc-7"); }, "TestcaseNotFound", 102, "Testcase with ID tc-7 not found"},
      {[] { return SubTestNotFound(12); }, "SubTestNotFound", 103, "Subtest with ID 12 not found"},
      {[] { return UnknownParentPIDError(42, 7, "h1"); }, "UnknownParentPIDError", 105,
       "Client (host: h1, pid: 7) parent of Client (host: h1, pid: 42) not registered with Ostrel "
       "ContextStack"},
      {[] { return UnknownParentClientError("h1", "42", "h0", "7"); }, "UnknownParentClientError", 106,
       "Client (host: h0, pid: 7) parent of Client (host: h1, pid: 42) not registered with the server (or "
       "has "
       "been terminated)."},
      {[] { return UnknownPIDError("314"); }, "UnknownPIDError", 107,
       "Could not find a registered client with pid=314 in Ostrel ContextStack"},
      {[] { return UnknownClientError("h1", 42); }, "UnknownClientError", 108,
       "Client (host: h1, pid: 42) not registered with the server (or has been terminated)."},
      {[] { return NoConnectionError(8080, 99); }, "NoConnectionError", 109,
       "Client process 99 is not connected to server localhost:8080"},
      {[] { return InvalidOperationError("h1", "42", "INVALID_START_REQUEST. Cannot start X."); },
       "InvalidOperationError", 111, "In process 42 on h1: INVALID_START_REQUEST. Cannot start X."},
      {[] { return InvalidOperationError("h1", true, false); }, "InvalidOperationError", 111,
       "In process True on h1: False"},
      // An empty message asks for the default; any other message is kept as it is.
      {[] { return UnknownClientError("h", 1, ""); }, "UnknownClientError", 108,
       "Client (host: h, pid: 1) not registered with the server (or has been terminated)."},
      {[] { return TestscriptNotFound(""); }, "TestscriptNotFound", 101, "Test script not found"},
      {[] { return TestcaseNotFound("tc", "no %s {here} %(x)s"); }, "TestcaseNotFound", 102,
       "no %s {here} %(x)s"},
      {[] { return ServerNotStarted("port never published"); }, "ServerNotStarted", 110,
       "port never published"},
  };
  for (const auto& c : cases) {
    OstrelError e = c.make();
    EXPECT_EQ(e.type_name(), c.class_name);
    EXPECT_EQ(e.faultCode(), c.code) << c.class_name;
    EXPECT_EQ(e.faultString().as_text(), c.message) << c.class_name;
  }
}

// Pids may arrive as numbers or as text, and the message must not show which.
TEST(OstrelFaults, PidAsTextOrIntegerGivesOneMessage) {
  EXPECT_EQ(UnknownClientError("h", 42).message(), UnknownClientError("h", "42").message());
  EXPECT_EQ(UnknownClientError("h", 42).message(), UnknownClientError("h", 42).faultString());
}

TEST(OstrelFaults, BaseFault) {
  OstrelError bare;
  EXPECT_EQ(bare.faultCode(), 100);
  // Without a message the base holds nil, not empty text, and so its text form is "None".
  EXPECT_TRUE(bare.faultString().is_nil());
  EXPECT_EQ(bare.text_form(), "None");
  EXPECT_EQ(bare.type_name(), "OstrelError");

  OstrelError empty("");  // the base keeps its text unchanged, even empty
  EXPECT_EQ(empty.faultString(), Value(""));

  Fault plain(1, "TypeError:bad");
  // A plain Fault shows its code in the text form; an OstrelError shows only its quoted message.
  EXPECT_EQ(plain.text_form(), "<Fault 1: 'TypeError:bad'>");
}

TEST(OstrelFaults, TextForms) {
  // The text form picks its quotes by content: single quotes as a rule, double quotes when the
  // text holds only single ones, and single quotes with a backslash before each inner one when it
  // holds both. A backslash in the text is doubled.
  struct Case {
    OstrelError fault;
    std::string text;
  } cases[] = {
      {TestscriptNotFound(), "'Test script not found'"},
      {OstrelError("it's gone"), "\"it's gone\""},
      {OstrelError("it's \"quoted\""), "'it\\'s \"quoted\"'"},
      {ServerNotStarted("C:\\logs"), "'C:\\\\logs'"},
      {InvalidOperationError("h", 1, "m"), "'In process 1 on h: m'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fault.text_form(), c.text);
    EXPECT_EQ(std::string(c.fault.what()), c.text);  // what a log line shows
    // Class name, colon and text form, as in TestscriptNotFound:'Test script not found'.
    EXPECT_EQ(fault_one_text(c.fault), c.fault.type_name() + ":" + c.text);
  }
}

TEST(OstrelFaults, CaughtAsFaultKeepsCodeAndClass) {
  try {
    // Caught by reference to a base, so the thrown object is not copied down to a Fault and the
    // casts below can still find its other bases.
    throw UnknownClientError("h", "9");
  } catch (const Fault& f) {
    EXPECT_EQ(f.faultCode(), 108);
    EXPECT_EQ(f.type_name(), "UnknownClientError");
    EXPECT_NE(dynamic_cast<const OstrelError*>(&f), nullptr);
    EXPECT_NE(dynamic_cast<const Error*>(&f), nullptr);
  }
}

TEST(OstrelFaults, Tables) {
  EXPECT_EQ(OstrelFaults.size(), 12u);
  EXPECT_EQ(OstrelFaultCodes.size(), 12u);
  // The codes run from 100 to 111 without a gap, which makes the 12 rows.
  int expected = 100;
  std::set<std::string_view> names;
  for (const auto& [code, name] : OstrelFaults) {
    // Counts up with the rows, so a missing, repeated or misplaced code fails at its row.
    EXPECT_EQ(code, expected++);  // code order
    EXPECT_EQ(OstrelFaults.at(OstrelFaultCodes.at(name)), name);
    names.insert(name);
  }
  // As many different names as rows, so no two codes share a class name.
  EXPECT_EQ(names.size(), 12u);

  // A code can be had as a member, by name in brackets or through at; the brackets on the other
  // table go from code to name.
  EXPECT_EQ(OstrelFaultCodes.UnknownClientError, 108);
  EXPECT_EQ(OstrelFaultCodes.OstrelError, 100);
  EXPECT_EQ(OstrelFaultCodes.InvalidOperationError, 111);
  EXPECT_EQ(OstrelFaultCodes["ServerNotStarted"], 110);
  EXPECT_EQ(OstrelFaults[104], "InvalidOptionError");

  // The general Fault has no row of its own. For an unknown key find gives an empty result, while
  // at throws KeyError.
  EXPECT_FALSE(OstrelFaultCodes.find("Fault").has_value());
  EXPECT_FALSE(OstrelFaults.find(1).has_value());
  EXPECT_THROW(OstrelFaultCodes.at("NoSuchError"), KeyError);
  // 112 is the first code past the end of the table.
  EXPECT_THROW(OstrelFaults.at(112), KeyError);
}

}  // namespace
}  // namespace ostrel

/*
 * Checks how a DispatchTable turns the body of an XML-RPC call into the body of a response. Small
 * helpers build the request as literal XML, the fixture fills a new table for each test, and most
 * answers are compared as whole strings with what the codec writes for the expected value or
 * fault. So these tests pin which method runs and which fault code and text come out, while the
 * XML layout of an answer is left to the codec.
 */
#include "ostrel/rpc/dispatch_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ostrel/rpc/fault_info.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

namespace ostrel::rpc {
namespace {

// The params text must already be wrapped by param(). Nothing is escaped, so markup in either
// argument goes into the body as it is.
std::string request(const std::string& method, const std::string& params = "") {
  return "<?xml version='1.0'?><methodCall><methodName>" + method + "</methodName><params>" + params +
         "</params></methodCall>";
}

// The value goes in raw, so a test can give a typed element such as <int>1</int> or bare text,
// which XML-RPC reads as a string.
std::string param(const std::string& value) { return "<param><value>" + value + "</value></param>"; }

std::string fault(int code, const std::string& text) { return write_fault(code, text); }

class DispatchTableTest : public ::testing::Test {
 protected:
  DispatchTableTest() {
    table.add({"zeta", 0, "zeta() => true", [](const List&) { return Value(true); }});
    table.add({"echo", 1, "echo(x) => x", [](const List& p) { return p[0]; }});
    // Takes one or two arguments and returns how many came, so the call with two below must give
    // 2.
    table.add({"opt", Arity(1, 2), "", [](const List& p) { return Value(long(p.size())); }});
    table.add({"boom", 0, "", [](const List&) -> Value { throw KeyError("k"); }});
    // An int is not a std::exception, so only a catch-all handler can turn this into a fault.
    table.add({"odd", 0, "", [](const List&) -> Value { throw 42; }});
  }
  DispatchTable table;
};

TEST_F(DispatchTableTest, AnswersResultsAndIntrospection) {
  EXPECT_EQ(table.answer(request("echo", param("<string>hi</string>"))), write_response("hi"));
  EXPECT_EQ(table.answer(request("zeta")), write_response(true));
  EXPECT_EQ(table.answer(request("opt", param("1") + param("2"))), write_response(2));
  // The names come back sorted, not in the order of registration: zeta was added first and is last
  // here. The system methods are listed although the fixture never adds them.
  EXPECT_EQ(table.answer(request("system.listMethods")),
            write_response(List{"boom", "echo", "odd", "opt", "system.listMethods", "system.methodHelp",
                                "system.methodSignature", "zeta"}));
  EXPECT_EQ(table.answer(request("system.methodHelp", param("echo"))), write_response("echo(x) => x"));
  // An unknown name gives empty help, not a fault.
  EXPECT_EQ(table.answer(request("system.methodHelp", param("missing"))), write_response(""));
  EXPECT_EQ(table.answer(request("system.methodSignature", param("echo"))),
            write_response("signatures not supported"));
}

TEST_F(DispatchTableTest, AnswersFaultOneForEveryFailure) {
  // An empty text means that the exact wording is not pinned; the loop then looks only for a fault
  // with code 1.
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {request("nope"), "Exception:method \"nope\" is not supported"},
      {request("system.multicall", param("<array><data/></array>")),
       "Exception:method \"system.multicall\" is not supported"},
      {request("_private"), "Exception:method \"_private\" is not supported"},
      {request("echo"), "TypeError:echo() takes 1 positional argument but 0 were given"},
      {request("zeta", param("1")), "TypeError:zeta() takes 0 positional arguments but 1 was given"},
      {request("opt"), "TypeError:opt() takes from 1 to 2 positional arguments but 0 were given"},
      {request("system.listMethods", param("1")),
       "TypeError:system.listMethods() takes 0 positional arguments but 1 was given"},
      {request("system.methodHelp", param("<int>1</int>")), ""},
      {request("boom"), "KeyError:'k'"},
      {request("odd"), "Exception:unknown error"},
      {request("echo", param("<double>x</double>")), "XmlRpcError:invalid double: 'x'"},
      {"<methodCall><methodName>echo</methodName>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string answer = table.answer(c.body);
    if (c.text.empty()) {
      EXPECT_NE(answer.find("<int>1</int>"), std::string::npos) << answer;
      EXPECT_NE(answer.find("<fault>"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, fault(1, c.text));
    }
  }
}

TEST_F(DispatchTableTest, RefusesBadRegistrations) {
  auto op = [](const List&) { return Value(); };
  // "echo" is refused as a duplicate of the fixture's entry. "system.other" is no listed method,
  // so the whole prefix is reserved.
  for (const char* name : {"", "_hidden", "system.listMethods", "system.other", "echo"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(table.add({name, 0, "", op}), std::invalid_argument);
  }
  EXPECT_THROW(table.add({"no_op", 0, "", nullptr}), std::invalid_argument);
  // The minimum of 2 is above the maximum of 1.
  EXPECT_THROW(table.add({"bad_arity", Arity(2, 1), "", op}), std::invalid_argument);
}

struct CodedError : std::exception {
  const char* what() const noexcept override { return "coded"; }
};

TEST_F(DispatchTableTest, RegisteredConverterGivesTheFault) {
  table.add({"coded", 0, "", [](const List&) -> Value { throw CodedError(); }});
  // This must run before the converter is registered, because it pins the fallback for an
  // exception that no converter claims.
  EXPECT_EQ(table.answer(request("coded")), fault(1, "RuntimeError:coded"));
  register_fault_converter([](const std::exception& e) -> std::optional<FaultInfo> {
    // Returning nullopt for other types passes them on, which is why boom still gets its KeyError
    // fault below.
    if (dynamic_cast<const CodedError*>(&e)) return FaultInfo{104, "Coded:text"};
    return std::nullopt;
  });
  EXPECT_EQ(table.answer(request("coded")), fault(104, "Coded:text"));
  EXPECT_EQ(table.answer(request("boom")), fault(1, "KeyError:'k'"));
}

}  // namespace
}  // namespace ostrel::rpc

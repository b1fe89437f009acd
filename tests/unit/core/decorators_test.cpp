#include "ostrel/toplevel/decorators.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;

const std::string kEnter = "############### Entering start_testcase ###############";
const std::string kExit = "############### Exiting start_testcase  ###############";
const std::string kServer = "<ReportServer>";

// Catches the trace lines where the server's log-file handler would: on "zolt.ostrel", at
// debug level, without passing them further up.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger& package = get_logger("zolt.ostrel");
    saved_level_ = package.level();
    package.set_level(LogLevel::Debug);
    package.set_propagate(false);
    package.add_handler(capture_);
  }
  void TearDown() override {
    Logger& package = get_logger("zolt.ostrel");
    package.remove_handler(capture_.get());
    package.set_propagate(true);
    package.set_level(saved_level_);
  }
  Lines lines() const { return capture_->messages(); }

  std::shared_ptr<CaptureHandler> capture_ = std::make_shared<CaptureHandler>();
  LogLevel saved_level_ = LogLevel::NotSet;
};

const Mapping kRequest{{"clienthost", "h1"}, {"pid", "42"}, {"tcid", "tc-1"}};
const std::string kArgs =
    "Arguments are: (<ReportServer>, {'clienthost': 'h1', 'pid': '42', 'tcid': 'tc-1'}), {}";

TEST_F(Trace, CallThatReturns) {
  int calls = 0;
  Value result = log_it("start_testcase", kServer, List{kRequest}, {}, [&] {
    ++calls;
    return Value();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(result.is_nil());
  EXPECT_EQ(lines(), (Lines{kEnter, kArgs, "Returning None", kExit}));
  for (const auto& r : capture_->records()) {
    EXPECT_EQ(r.name, "zolt.ostrel.toplevel.decorators");
    EXPECT_EQ(r.level, LogLevel::Debug);
  }
}

TEST_F(Trace, ResultIsPlainTextAndReturnedUnchanged) {
  struct Case {
    Value result;
    std::string line;
  } cases[] = {
      {Value("it's plain"), "Returning it's plain"},
      {Value(true), "Returning True"},
      {Value(7), "Returning 7"},
      {Value(Mapping{{"passed", 3}, {"names", List{Value("a")}}}), "Returning {'passed': 3, 'names': ['a']}"},
      {Value(Mapping{{"auth_token", "abc"}}), "Returning {'auth_token': '***'}"},
  };
  for (const auto& c : cases) {
    capture_->clear();
    Value got = log_it("get_summary", kServer, {}, {}, [&] { return c.result; });
    EXPECT_EQ(got, c.result);
    ASSERT_EQ(lines().size(), 4u);
    EXPECT_EQ(lines()[1], "Arguments are: (<ReportServer>,), {}");
    EXPECT_EQ(lines()[2], c.line);
  }
}

TEST_F(Trace, CallThatRaisesPassesTheSameError) {
  auto fault = std::make_exception_ptr(UnknownClientError("h1", "42"));
  try {
    log_it("start_testcase", kServer, List{kRequest}, {}, [&]() -> Value { std::rethrow_exception(fault); });
    FAIL() << "no error";
  } catch (const UnknownClientError& e) {
    EXPECT_EQ(std::current_exception(), fault);  // the very object, not a copy
    EXPECT_EQ(e.faultCode(), 108);
  }
  EXPECT_EQ(lines(),
            (Lines{kEnter, kArgs,
                   "Exception 'Client (host: h1, pid: 42) not registered with the server (or has been "
                   "terminated).'",
                   kExit}));

  struct Case {
    std::function<Value()> call;
    std::string line;
  } cases[] = {
      {[]() -> Value { throw KeyError("tcid"); }, "Exception 'tcid'"},
      {[]() -> Value { throw std::runtime_error("plain failure"); }, "Exception plain failure"},
      {[]() -> Value { throw 5; }, "Exception unknown exception"},
  };
  for (const auto& c : cases) {
    capture_->clear();
    EXPECT_ANY_THROW(log_it("stop_testcase", kServer, {}, {}, c.call));
    ASSERT_EQ(lines().size(), 4u);
    EXPECT_EQ(lines()[2], c.line);
    EXPECT_EQ(lines()[3], "############### Exiting stop_testcase  ###############");
  }
}

TEST_F(Trace, ExitWithinTheCallIsNoError) {
  try {
    log_it("run_server", kServer, {}, {}, []() -> Value { throw SystemExit(3); });
    FAIL() << "no exit";
  } catch (const SystemExit& e) {
    EXPECT_EQ(e.status(), 3);
  }
  EXPECT_EQ(lines(), (Lines{"############### Entering run_server ###############",
                            "Arguments are: (<ReportServer>,), {}",
                            "############### Exiting run_server  ###############"}));
}

TEST_F(Trace, NestedCallsNest) {
  log_it("stop_setuphandler", kServer, {}, {}, [] {
    return log_it("_stop_infrahandlersection", kServer, List{Value("setupHandler")}, {},
                  [] { return Value(); });
  });
  EXPECT_EQ(lines(), (Lines{
                         "############### Entering stop_setuphandler ###############",
                         "Arguments are: (<ReportServer>,), {}",
                         "############### Entering _stop_infrahandlersection ###############",
                         "Arguments are: (<ReportServer>, 'setupHandler'), {}",
                         "Returning None",
                         "############### Exiting _stop_infrahandlersection  ###############",
                         "Returning None",
                         "############### Exiting stop_setuphandler  ###############",
                     }));
}

TEST_F(Trace, NothingWrittenBelowDebugButTheCallStillRuns) {
  get_logger("zolt.ostrel").set_level(LogLevel::Info);
  Value got = log_it("set_result", kServer, {}, {}, [] { return Value("done"); });
  EXPECT_EQ(got, Value("done"));
  EXPECT_TRUE(lines().empty());
}

TEST_F(Trace, PercentSignsInArgumentsStand) {
  log_it("set_result", kServer, List{Value("100%s %d %%")}, {}, [] { return Value(); });
  EXPECT_EQ(lines()[1], "Arguments are: (<ReportServer>, '100%s %d %%'), {}");
}

struct Probe : OstrelNode {
  std::string str() const override { return "Probe(name='p')"; }
};

TEST(ArgumentsLine, Table) {
  auto probe = std::make_shared<Probe>();
  struct Case {
    std::optional<std::string_view> self;
    List args;
    Mapping kwargs;
    std::string line;
  } cases[] = {
      {std::nullopt, {}, {}, "Arguments are: (), {}"},
      {std::nullopt, {Value("x")}, {}, "Arguments are: ('x',), {}"},
      {"S", {}, {}, "Arguments are: (S,), {}"},
      {"S", {Value(1), Value(nullptr), Value(false)}, {}, "Arguments are: (S, 1, None, False), {}"},
      {"S", {Value("it's")}, {{"k", 1}, {"b", "v"}}, "Arguments are: (S, \"it's\"), {'k': 1, 'b': 'v'}"},
      {std::nullopt, {Value(probe)}, {}, "Arguments are: (Probe(name='p'),), {}"},
      {"S", {Value(List{})}, {{"m", Mapping{}}}, "Arguments are: (S, []), {'m': {}}"},
      // Secrets at any depth of mappings, in lists too, and among named arguments.
      {"S",
       {Value(Mapping{{"clienthost", "h"},
                      {"password", "hunter2"},
                      {"vantry", Mapping{{"API_Token", "t0k"}, {"user", "u"}}},
                      {"hosts", List{Value(Mapping{{"passwd", 1}}), Value("pw")}}})},
       {{"client_secret", "s"}, {"level", 2}},
       "Arguments are: (S, {'clienthost': 'h', 'password': '***', 'vantry': {'API_Token': '***', 'user': "
       "'u'}, "
       "'hosts': [{'passwd': '***'}, 'pw']}), {'client_secret': '***', 'level': 2}"},
  };
  for (const auto& c : cases) EXPECT_EQ(arguments_line(c.self, c.args, c.kwargs), c.line);
}

TEST(ArgumentsLine, DeepNestingNeedsNoRecursion) {
  Value v = Value(List{});
  for (int i = 0; i < 100000; ++i) {
    Mapping m;
    m.set("k", std::move(v));
    v = Value(std::move(m));
  }
  std::string text = safe_repr(v);
  EXPECT_EQ(text.size(), 100000 * std::string("{'k': }").size() + 2);
  EXPECT_TRUE(text.starts_with("{'k': {'k': "));
  // Tear down iteratively as well, so that the test itself stays shallow.
  while (v.is_map()) {
    Value inner = std::move(*v.as_map().find("k"));
    v = std::move(inner);
  }
}

TEST(ArgumentsLine, SecretNames) {
  for (const char* name : {"password", "db_passwd", "Secret", "api_token", "TOKENS", "pwd", "pass", "db_pass",
                           "userPass", "PASS", "api_key", "apikey", "apiKey", "X-Api-Key", "credential",
                           "credentials", "auth", "x-auth", "Authorization", "private_key", "privateKey",
                           "cookie", "Set-Cookie", "passphrase", "ssh_passphrase", "access_key", "accessKey",
                           "aws_access_key_id", "ssh_key", "SSH-Key", "bearer", "bearer_header", "jwt", "id_jwt",
                           "session_id", "sessionid", "SessionId", "php-session-id"}) {
    EXPECT_TRUE(is_secret_name(name)) << name;
  }
  for (const char* name : {"pid", "clienthost", "tok", "", "passed", "passx", "never_ran", "bypass", "author",
                           "authored_by", "name", "value", "keys", "private", "session", "access", "ssh_host",
                           "bear", "keysession"})
    EXPECT_FALSE(is_secret_name(name)) << name;
}

// The password of a URL is hidden in every trace line: arguments, result and error.
TEST(ArgumentsLine, UrlPasswords) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"https://ann:hunter2@db.example:5432/x?y#z", "https://ann:***@db.example:5432/x?y#z"},
      {"see ftp://u:p@h and git+ssh://me:s3cr:et@h/r", "see ftp://u:***@h and git+ssh://me:***@h/r"},
      {"http://a:b@c@d/e", "http://a:***@d/e"},          // the user part runs to the last '@'
      {"x://h:1/a://u:pw@h", "x://h:1/a://u:***@h"},     // a URL right after a path
      {"http://ann@host:8080/", "http://ann@host:8080/"},  // no password
      {"http://:@h http://u:@h", "http://:@h http://u:@h"},
      {"http://host/p?u=a:b@c", "http://host/p?u=a:b@c"},  // '@' beyond the authority
      {"://u:p@h", "://u:p@h"},                          // no scheme
      {"mail ann:pw@host", "mail ann:pw@host"},           // '@' without "://"
      {"see https://host:8080/a:b", "see https://host:8080/a:b"},  // "://" without '@'
      {"@ https://u:p@h", "@ https://u:***@h"},
      {"https://u:p@h", "https://u:***@h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_plain_text(Value(c.text)), c.shown) << c.text;
    EXPECT_EQ(arguments_line(std::nullopt, List{Value(c.text)}, {{"k", c.text}}),
              "Arguments are: (" + quote(c.shown) + ",), {'k': " + quote(c.shown) + "}")
        << c.text;
  }
  EXPECT_EQ(safe_repr(List{Value("s://u:p@h"), Value(Mapping{{"url", "s://v:q@h"}})}),
            "['s://u:***@h', {'url': 's://v:***@h'}]");
  // One pass: ten mebibytes of URL-like text, with a password at the end.
  std::string big;
  for (size_t i = 0; big.size() < (10u << 20); ++i) big += i % 2 ? "a://b:c" : "@d://";
  big += " s://u:p@h";
  std::string shown = safe_plain_text(Value(big));
  EXPECT_TRUE(shown.ends_with(" s://u:***@h"));
  EXPECT_EQ(shown.find(":c@"), std::string::npos);
}

TEST_F(Trace, ErrorLineHidesUrlPasswords) {
  EXPECT_ANY_THROW(log_it("set_runinfo", kServer, {}, {}, []() -> Value {
    throw ValueError("cannot reach https://ann:hunter2@db/x");
  }));
  ASSERT_EQ(lines().size(), 4u);
  EXPECT_EQ(lines()[2], "Exception cannot reach https://ann:***@db/x");
}

// A pair that names a secret hides its value, wherever it stands; other pairs show theirs.
TEST(ArgumentsLine, SecretPairs) {
  Value attribute = Mapping{{"name", "password"}, {"value", "hunter2"}, {"pid", "1"}};
  EXPECT_EQ(safe_repr(attribute), "{'name': 'password', 'value': '***', 'pid': '1'}");
  Value vantry = Mapping{{"attributes", List{Value(Mapping{{"name", "api_key"}, {"value", "k"}}),
                                             Value(Mapping{{"name", "release"}, {"value", "7.1"}})}}};
  EXPECT_EQ(safe_repr(vantry),
            "{'attributes': [{'name': 'api_key', 'value': '***'}, {'name': 'release', 'value': '7.1'}]}");
  EXPECT_EQ(arguments_line("S", {}, {{"value", "v"}, {"name", "Cookie"}}),
            "Arguments are: (S,), {'value': '***', 'name': 'Cookie'}");
  EXPECT_EQ(safe_repr(Mapping{{"name", 7}, {"value", "v"}}), "{'name': 7, 'value': 'v'}");
}

}  // namespace
}  // namespace ostrel

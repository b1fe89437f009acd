/*
 * Drives the report server's option requests by direct calls and reads the result back from the
 * parameter records they change. The records form a chain, from params to its report to the
 * report's pilo, and are reached through the server's own state. The on/off requests share one
 * table and one loop, while set_max has tests for what it overwrites, keeps and refuses.
 */
#include <gtest/gtest.h>

#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/server/report_server.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using testing::ServerTest;

using OptionRequest = Value (ReportServer::*)(const Value&);

class OptionRequestsTest : public ServerTest {
 protected:
  // Hands out a reference into the server's state, so what a test stores here is what the next
  // request finds.
  Params& params() { return server().state().ostrel->testsuite().initinfo().params(); }
  MaxCount& max() { return params().max(); }
};

TEST_F(OptionRequestsTest, EachRequestSetsItsOneField) {
  struct Case {
    OptionRequest request;
    const char* record;  // "params", "report" or "pilo"
    const char* field;
    // What the field must hold after the request; the loop stores the opposite first.
    bool value;
  };
  const Case cases[] = {
      {&ReportServer::enable_rerun, "params", "rerun", true},
      {&ReportServer::disable_rerun, "params", "rerun", false},
      {&ReportServer::enable_uniquetid, "params", "uniquetid", true},
      {&ReportServer::disable_uniquetid, "params", "uniquetid", false},
      {&ReportServer::enable_sort, "report", "sort", true},
      {&ReportServer::disable_sort, "report", "sort", false},
      {&ReportServer::enable_outofrange, "report", "outofrange", true},
      {&ReportServer::disable_outofrange, "report", "outofrange", false},
      {&ReportServer::enable_uniquesuites, "report", "uniquesuites", true},
      {&ReportServer::disable_uniquesuites, "report", "uniquesuites", false},
      {&ReportServer::enable_alignment, "pilo", "alignment", true},
      {&ReportServer::disable_alignment, "pilo", "alignment", false},
      {&ReportServer::enable_traceback, "pilo", "traceback", true},
      {&ReportServer::disable_traceback, "pilo", "traceback", false},
      {&ReportServer::disable_count_common_result_summary, "report", "count_common_result_summary", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + std::string(c.value ? " on" : " off"));
    OstrelNode* record = &params();
    // "pilo" passes this test too and is then moved one record deeper by the next line.
    if (std::string(c.record) != "params") record = &params().report();
    if (std::string(c.record) == "pilo") record = &params().report().pilo();
    // Starting from the opposite value makes a request that does nothing fail: enable_rerun begins
    // at false. Only the first of the three calls flips the field; the other two show that
    // repeating it changes nothing.
    record->set(c.field, !c.value);
    // Any parameter is taken and ignored; a client need not be registered.
    for (const Value& arg : {Value(Mapping{{"clienthost", "nobody"}, {"pid", "1"}}), Value(), Value(7)}) {
      EXPECT_EQ((server().*c.request)(arg), Value());
      // Ends the test on a missing field, before the next line would dereference null.
      ASSERT_NE(record->find(c.field), nullptr);
      EXPECT_EQ(*record->find(c.field), Value(c.value));
    }
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(OptionRequestsTest, SetMaxStoresThePresentLimits) {
  EXPECT_EQ(*max().find("errors"), Value(10));
  EXPECT_EQ(*max().find("jobs"), Value(-1));

  // A key that is no limit is accepted beside one that is, and a limit left out keeps its value:
  // errors goes from 10 to 5, jobs stays -1.
  EXPECT_EQ(server().set_max(Mapping{{"errors", 5}, {"clienthost", "h"}}), Value());
  EXPECT_EQ(*max().find("errors"), Value(5));
  EXPECT_EQ(*max().find("jobs"), Value(-1));

  server().set_max(Mapping{{"jobs", 3}});
  EXPECT_EQ(*max().find("errors"), Value(5));
  EXPECT_EQ(*max().find("jobs"), Value(3));

  // An empty value is stored like a number, unlike an absent key, which changes nothing.
  server().set_max(Mapping{{"errors", Value()}});
  EXPECT_EQ(*max().find("errors"), Value());
}

TEST_F(OptionRequestsTest, SetMaxChecksBeforeItStores) {
  server().set_max(Mapping{{"errors", 5}, {"jobs", 3}});
  // The valid errors of 1 must not be stored when jobs is refused for being a string, so errors is
  // still 5 at the end.
  EXPECT_THROW(server().set_max(Mapping{{"errors", 1}, {"jobs", "5"}}), TypeMismatchError);
  EXPECT_THROW(server().set_max(Mapping{{"errors", "1"}}), TypeMismatchError);
  EXPECT_THROW(server().set_max(Value()), Error);
  EXPECT_EQ(*max().find("errors"), Value(5));
  EXPECT_EQ(*max().find("jobs"), Value(3));
}

}  // namespace
}  // namespace ostrel

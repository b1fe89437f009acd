/*
 * Checks the result counters and what is derived from them: the total, the success rate, the two
 * XML forms of a Summary, and the merging of single results by severity. A counter may hold a
 * number, a text or none and keeps what it was given, while the total and the rate follow from the
 * counters. Fields, items and the mapping reach the same counters, so a change made through one
 * shows in the others.
 */
#include <gtest/gtest.h>

#include <limits>

#include "elements/element_test_util.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/results/result_counter.hpp"
#include "ostrel/results/summary.hpp"
#include "ostrel/results/test_result.hpp"

namespace ostrel {
namespace {

using testing::failure;

// The printed report of what write() appends under a <root> element.
template <class F>
std::string printed(F write) {
  // The document is local to the call; what is returned is text, so no node is needed after it is
  // gone.
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  write(root);
  return print_report_xml(root);
}

std::string summary_xml(const Summary& s) {
  return printed([&](XmlNode root) { s.generate_dom(root); });
}

TEST(Summary, NewSummaryBothFormsByteForByte) {
  Summary s;
  // With a total of zero the rate is 0.0 rather than the result of a division by zero.
  EXPECT_EQ(summary_xml(s),
            "<?xml version=\"1.0\" ?>\n"
            "<root>\n"
            "  <summary>\n"
            "    <abort>0</abort>\n"
            "    <pass>0</pass>\n"
            "    <passx>0</passx>\n"
            "    <fail>0</fail>\n"
            "    <block>0</block>\n"
            "    <skip>0</skip>\n"
            "    <error>0</error>\n"
            "    <never_ran>0</never_ran>\n"
            "    <unknown>0</unknown>\n"
            "    <total>0</total>\n"
            "    <success_rate>0.0</success_rate>\n"
            "  </summary>\n"
            "</root>\n");
  // This form appends straight to the given element, so a name added first stays ahead of the
  // counters. It also puts unknown before never_ran, where the other form has never_ran first.
  EXPECT_EQ(printed([&](XmlNode root) {
              root.add_child("name").set_text("job");
              s.generate_resultsonly_dom(root);
            }),
            "<?xml version=\"1.0\" ?>\n"
            "<root>\n"
            "  <name>job</name>\n"
            "  <aborted>0</aborted>\n"
            "  <passed>0</passed>\n"
            "  <passx>0</passx>\n"
            "  <failed>0</failed>\n"
            "  <blocked>0</blocked>\n"
            "  <skipped>0</skipped>\n"
            "  <errored>0</errored>\n"
            "  <unknown>0</unknown>\n"
            "  <never_ran>0</never_ran>\n"
            "  <total>0</total>\n"
            "  <success_rate>0.0</success_rate>\n"
            "</root>\n");
}

// Each counter goes to its own child; none is "None" in the value-text children and
// empty in the simple ones; texts stay texts.
TEST(Summary, CountersTextsAndNoneInBothForms) {
  Summary s;
  // The text 2 counts as a number and none counts as nothing: 1 + 6 + 2 + 3 + 4 + 5 + 7 = 28. A
  // passx is a success too, so the rate is (6 + 2) / 28 * 100, about 28.57.
  s.set_args({{"clienthost", "h"},
              {"pid", "1"},
              {"aborted", 1},
              {"passed", 6},
              {"passx", "2"},
              {"failed", nullptr},
              {"blocked", 3},
              {"skipped", 4},
              {"errored", 5},
              {"never_ran", nullptr},
              {"unknown", 7}});
  EXPECT_EQ(summary_xml(s),
            "<?xml version=\"1.0\" ?>\n"
            "<root>\n"
            "  <summary>\n"
            "    <abort>1</abort>\n"
            "    <pass>6</pass>\n"
            "    <passx>2</passx>\n"
            "    <fail>None</fail>\n"
            "    <block>3</block>\n"
            "    <skip>4</skip>\n"
            "    <error>5</error>\n"
            "    <never_ran/>\n"
            "    <unknown>7</unknown>\n"
            "    <total>28</total>\n"
            "    <success_rate>28.571428571428573</success_rate>\n"
            "  </summary>\n"
            "</root>\n");
  EXPECT_EQ(printed([&](XmlNode root) { s.generate_resultsonly_dom(root); }),
            "<?xml version=\"1.0\" ?>\n"
            "<root>\n"
            "  <aborted>1</aborted>\n"
            "  <passed>6</passed>\n"
            "  <passx>2</passx>\n"
            "  <failed/>\n"
            "  <blocked>3</blocked>\n"
            "  <skipped>4</skipped>\n"
            "  <errored>5</errored>\n"
            "  <unknown>7</unknown>\n"
            "  <never_ran/>\n"
            "  <total>28</total>\n"
            "  <success_rate>28.571428571428573</success_rate>\n"
            "</root>\n");
  // Working out the total reads the text as 2 but leaves the counter a text.
  EXPECT_EQ(s.get("passx"), Value("2"));
  EXPECT_EQ(summary_xml(s), summary_xml(s));  // writing changes nothing
}

TEST(Summary, SetArgsChecksEverythingBeforeCopying) {
  Summary s;
  s.set_args({{"passed", 3}});
  try {
    // Two members are wrong, and the valid aborted comes ahead of both in the request; it must not
    // be stored, which the zero below confirms.
    s.set_args({{"aborted", 9}, {"skipped", 1.5}, {"failed", List{}}});
    FAIL() << "no error";
  } catch (const TypeMismatchError& e) {
    // The first offender in rule order (failed comes before skipped).
    EXPECT_NE(e.text_form().find("Expecting [<class 'str'>, <class 'int'>], Got <class 'list'>, for failed"),
              std::string::npos);
  }
  EXPECT_EQ(s.get("aborted"), Value(0));
  EXPECT_EQ(s.get("passed"), Value(3));
  // The mapping holds the nine counters without the derived total and rate.
  EXPECT_EQ(s.to_mapping(), (Mapping{{"aborted", 0}, {"passed", 3}, {"passx", 0}, {"blocked", 0}, {"skipped", 0},
                                     {"errored", 0}, {"failed", 0}, {"unknown", 0}, {"never_ran", 0}}));
}

TEST(Summary, FieldsItemsAndMappingShareOneStorage) {
  Summary s;
  s.increment("passed");
  s.counter("failed") = 1;
  s.set("passx", 2);
  EXPECT_EQ(s.get("passed"), Value(1));
  EXPECT_EQ(s["failed"], Value(1));
  EXPECT_EQ(s["passx"], Value(2));
  EXPECT_EQ(s.to_mapping().find("passed")->as_int(), 1);
  // 1 passed, 1 failed and 2 passx make 4, of which 3 are successes, hence the 75.0 below.
  EXPECT_EQ(s.get("total"), Value(4));
  EXPECT_EQ(s["total"], Value(4));
  EXPECT_EQ(s.get("success_rate"), Value(75.0));
  EXPECT_EQ(s["success_rate"], Value(75.0));
  EXPECT_THROW(s["bogus"], KeyError);
  // Counting into a counter that holds a text or none fails and keeps it.
  s.set_args({{"blocked", "x"}, {"skipped", nullptr}});
  EXPECT_THROW(s.increment("blocked"), TypeError);
  EXPECT_THROW(s.increment("skipped"), TypeError);
  EXPECT_EQ(s.get("blocked"), Value("x"));
  EXPECT_TRUE(s.get("skipped").is_nil());
}

TEST(ResultCounter, NewCounterConvertsToNineZeros) {
  results::ResultCounter c;
  Mapping m = c.to_mapping();
  EXPECT_EQ(m.size(), 9u);
  for (const auto& [name, value] : m) EXPECT_EQ(value, Value(0)) << name;
  EXPECT_EQ(c.total(), 0);
  EXPECT_EQ(c.success_rate(), 0.0);
}

TEST(ResultCounter, TotalPastTheLimitIsAnOverflowError) {
  results::ResultCounter c;
  c.counter("passed") = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(c.total(), std::numeric_limits<int64_t>::max());
  // The limit itself is still a valid total; one more is refused instead of wrapping round.
  c.counter("failed") = 1;
  EXPECT_THROW(c.total(), OverflowError);
}

// Counters of either sign add up exactly; only a sum that does not fit fails, named.
TEST(ResultCounter, SumsFailOnlyWhenTheSumPassesTheLimit) {
  results::ResultCounter c;
  c.counter("passed") = std::numeric_limits<int64_t>::max();
  c.counter("passx") = "1";
  c.counter("aborted") = "-1";
  // The first two counters alone pass the limit by one and the -1 brings the sum back to it, so
  // going over on the way must not fail.
  EXPECT_EQ(c.sum("num_scripts", {"passed", "passx", "aborted"}), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(c.total(), std::numeric_limits<int64_t>::max());
  // Without the -1 the sum really is too large; the first argument supplies the name in the
  // message.
  EXPECT_EQ(failure([&] { c.sum("total_pass", {"passed", "passx"}); }),
            "OverflowError:the counter 'total_pass' cannot count past 9223372036854775807");
}

TEST(TestResult, WorseResultWinsWhateverTheOrder) {
  using namespace results;
  // Listed from mildest to worst, so merging two entries must give the one at the larger index.
  // All 36 ordered pairs are tried: Failed (3) with Skipped (1) gives Failed either way round.
  const TestResult by_severity[] = {Passed, Skipped, Blocked, Failed, Errored, Aborted};
  for (size_t i = 0; i < std::size(by_severity); ++i)
    for (size_t j = 0; j < std::size(by_severity); ++j) {
      // Merging changes the left side, so it works on a copy and leaves the shared constants as
      // they are.
      TestResult a = by_severity[i];
      a += by_severity[j];
      EXPECT_EQ(a, by_severity[std::max(i, j)]) << i << " " << j;
    }
  TestResult overall = Passed;
  overall += Errored;
  overall += Skipped;
  EXPECT_EQ(overall.str(), "errored");
  EXPECT_EQ(Passed.str(), "passed");
}

}  // namespace
}  // namespace ostrel

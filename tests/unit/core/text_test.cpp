/*
 * Pins the exact text that the core formatting functions give for strings, floats, values, dates
 * and durations, and checks the ordered mapping and value equality beside them. The two escaping
 * functions differ: quote adds quote marks, doubles backslashes and escapes characters that do not
 * print, while append_one_line adds to a string the caller holds, leaves backslashes alone and
 * escapes only controls and the two Unicode line separators. Inputs are UTF-8 bytes, and a
 * sequence cut short passes append_one_line unchanged.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {
namespace {

// Single quotes are the default. Double quotes are used when the text holds an apostrophe and no
// double quote; with both present, single quotes stay and the apostrophe is escaped. The NUL case
// gives its length, as a plain literal would end at the zero byte.
TEST(Quote, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"a'b\"c", "'a\\'b\"c'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"l\nr\rt\t", "'l\\nr\\rt\\t'"},
      {std::string("nul\0x", 5), "'nul\\x00x'"},
      {"\x1b[0m", "'\\x1b[0m'"},
      {"\x7f", "'\\x7f'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},                 // printable non-ASCII stands
      {"\xc2\xa0", "'\\xa0'"},                          // no-break space is not printable
      {"\xe2\x80\x8b", "'\\u200b'"},                    // zero-width space (format)
      {"\xe2\x80\xa8", "'\\u2028'"},                    // line separator
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},       // emoji stands
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},            // tag character (format)
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(OneLine, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain 'quoted' \\ back\\n", "plain 'quoted' \\ back\\n"},  // backslashes stand
      {"tc\n2031-01-01 - ERROR - FORGED", "tc\\n2031-01-01 - ERROR - FORGED"},
      {"l\nr\rt\t", "l\\nr\\rt\\t"},
      {std::string("nul\0\x01\x1b[0m\x7f", 10), "nul\\x00\\x01\\x1b[0m\\x7f"},
      {"nel\xc2\x85 nbsp\xc2\xa0 caf\xc3\xa9", "nel\\x85 nbsp\xc2\xa0 caf\xc3\xa9"},  // C1 only
      {"c1 first\xc2\x80 last\xc2\x9f", "c1 first\\x80 last\\x9f"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9 zwsp\xe2\x80\x8b", "ls\\u2028ps\\u2029 zwsp\xe2\x80\x8b"},
      {"cut\xc2", "cut\xc2"},
      {"cut\xe2\x80", "cut\xe2\x80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The text already in the string must survive, which shows that the function appends and does
    // not assign.
    std::string out = "> ";
    append_one_line(out, c.in);
    EXPECT_EQ(out, "> " + c.out) << c.in;
  }
}

// Every C0 control, DEL and C1 control, each as \x and its two hex digits but for the three
// with a letter.
TEST(OneLine, EveryControl) {
  for (char32_t c = 0; c < 0xA0; ++c) {
    // Printable ASCII is skipped, which leaves 65 controls: 0x00 to 0x1F, 0x7F, and 0x80 to 0x9F.
    // The last group takes two bytes in UTF-8, so 0x85 goes in as C2 85 and must come out as the
    // single escape \x85.
    if (c >= 0x20 && c < 0x7F) continue;
    std::string in;
    append_utf8(in, c);
    std::string out;
    append_one_line(out, in);
    const char* letter = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
    EXPECT_EQ(out, letter ? letter : fmt::format("\\x{:02x}", static_cast<unsigned>(c))) << static_cast<unsigned>(c);
  }
}

// Plain text is taken eight bytes at a time: a byte to escape is found wherever it stands in
// or across those words, and printable text around it stands.
TEST(OneLine, FoundAtEveryPlace) {
  const std::string plain = "Arguments are: (<ReportServer at 0x7f>, {'a': 'b'})";  // 51 bytes
  // Sizes 0 to 17 cover the empty text, less than one word of eight bytes, one and two full words,
  // and one byte beyond each.
  for (size_t size = 0; size <= 17; ++size) {
    std::string out;
    append_one_line(out, plain.substr(0, size));
    EXPECT_EQ(out, plain.substr(0, size));
  }
  struct Case {
    std::string in, out;
  } marks[] = {
      {"\n", "\\n"},         {"\x01", "\\x01"},   {"\x7f", "\\x7f"},
      {"\xc2\x85", "\\x85"}, {"\xe2\x80\xa9", "\\u2029"},
      {"caf\xc3\xa9", "caf\xc3\xa9"}, {"\xc2\xa0", "\xc2\xa0"}, {"\xe2\x80\x8b", "\xe2\x80\x8b"},  // stand
  };
  for (const Case& m : marks) {
    // At 7 a mark of two bytes has one byte in the first word and one in the second; at 8 it opens
    // the second word. The last position puts the mark at the very end, with no text after it.
    for (size_t at : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{30},
                      plain.size()}) {
      std::string out = "> ";
      append_one_line(out, plain.substr(0, at) + m.in + plain.substr(at));
      EXPECT_EQ(out, "> " + plain.substr(0, at) + m.out + plain.substr(at)) << m.out << " at " << at;
    }
  }
  // Several escapes in one call, at both ends and in the middle, show that scanning goes on
  // correctly after each.
  std::string out;
  append_one_line(out, "\t" + plain + "\r" + plain + "\n");
  EXPECT_EQ(out, "\\t" + plain + "\\r" + plain + "\\n");
}

// Values from 0.0001 up to just below 1e16 are written out in full, with ".0" added to whole
// numbers; beyond either end the exponent form is used, with at least two exponent digits. Thus
// 0.0001 stays as it is and 0.00001 becomes "1e-05". The sign of negative zero is kept.
TEST(FloatRule, Table) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {3.0, "3.0"},         {0.1, "0.1"},         {12.5, "12.5"},       {0.0001, "0.0001"},
      {0.00001, "1e-05"},   {1.5e-07, "1.5e-07"}, {1e16, "1e+16"},      {9999999999999998.0, "9999999999999998.0"},
      {0.0, "0.0"},         {-0.0, "-0.0"},       {-2.5, "-2.5"},       {1.0 / 3, "0.3333333333333333"},
      {1e22, "1e+22"},      {123456789.0, "123456789.0"},              {2.5e-300, "2.5e-300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.in), c.out) << c.out;
}

TEST(Repr, ValuesAndContainers) {
  Mapping m;
  m.set("clienthost", "h");
  m.set("pid", "12");
  m.set("n", 3);
  m.set("ok", true);
  m.set("none", nullptr);
  m.set("l", List{1, "a", 2.0});
  EXPECT_EQ(repr(m), "{'clienthost': 'h', 'pid': '12', 'n': 3, 'ok': True, 'none': None, 'l': [1, 'a', 2.0]}");
  // Text stands bare in plain_text and is quoted in repr; inside a container it is quoted too, as
  // in the mapping above.
  EXPECT_EQ(plain_text("x'y"), "x'y");
  EXPECT_EQ(repr("x'y"), "\"x'y\"");
  EXPECT_EQ(plain_text(nullptr), "None");
  EXPECT_EQ(plain_text(-7), "-7");
}

TEST(Mapping, KeepsFirstSetOrderAndIndexesLargeMaps) {
  Mapping m;
  for (int i = 0; i < 100; ++i) m.set("k" + std::to_string(i), i);
  // Setting a key that exists replaces the value in place: the size stays 100 and "k5" is still
  // the sixth entry.
  m.set("k5", "again");
  EXPECT_EQ(m.size(), 100u);
  EXPECT_EQ(m.begin()[5].second, Value("again"));
  ASSERT_NE(m.find("k99"), nullptr);
  EXPECT_EQ(*m.find("k99"), Value(99));
  EXPECT_TRUE(m.erase("k0"));
  EXPECT_EQ(m.find("k0"), nullptr);
  // Erasing "k0" moved "k50" from position 50 to 49, so a lookup that kept the old positions would
  // return the wrong entry.
  EXPECT_EQ(*m.find("k50"), Value(50));
}

// Booleans and numbers compare by numeric value, but a text never equals a number here, even with
// the same digits. A text is true when it is not empty, so "0" is true.
TEST(Value, EqualityFollowsNumbers) {
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_FALSE(Value("123") == Value(123));
  EXPECT_FALSE(Value(nullptr).truthy());
  EXPECT_FALSE(Value("").truthy());
  EXPECT_TRUE(Value("0").truthy());
}

TEST(DateTime, CivilRoundTripAndFormats) {
  DateTime t = make_datetime({2026, 12, 19, 14, 5, 7, 999999});
  EXPECT_EQ(format_datetime(t, "%Y-%m-%dT%H:%M:%S"), "2026-12-19T14:05:07");
  EXPECT_EQ(datetime_text(t), "2026-12-19 14:05:07.999999");
  EXPECT_EQ(datetime_text(truncate_to_second(t)), "2026-12-19 14:05:07");
  // A time before 1970 is a negative count of microseconds, so splitting it must round down for
  // the time of day to come out as 23:59:59 and one microsecond.
  DateTime early = make_datetime({1969, 2, 28, 23, 59, 59, 1});
  CivilTime c = civil(early);
  EXPECT_EQ(c.year, 1969);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 28);
  EXPECT_EQ(c.second, 59);
  EXPECT_EQ(c.microsecond, 1);
  EXPECT_EQ(duration_text(Duration{5'000'000}), "0:00:05");
  // 90,061 seconds are one day of 86,400 plus 3,661, which is 1:01:01; the remaining microsecond
  // gives the fraction.
  EXPECT_EQ(duration_text(Duration{90'061'000'001}), "1 day, 1:01:01.000001");
  // Only the day count carries the sign: minus one second is minus one day plus 23:59:59.
  EXPECT_EQ(duration_text(Duration{-1'000'000}), "-1 day, 23:59:59");
}

}  // namespace
}  // namespace ostrel

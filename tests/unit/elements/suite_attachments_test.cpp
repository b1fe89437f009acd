/*
 * Checks the parts a TestSuite carries, mail files and an abort record, first alone and then
 * through the suite's set_args. Types are checked before anything is stored, so a refused request
 * leaves both parts as they were. Repeated calls build up state: mail files are appended, while an
 * existing abort is updated member by member.
 */
#include "element_test_util.hpp"
#include "ostrel/testsuite/mail_file.hpp"
#include "ostrel/testsuite/suite_halt.hpp"
#include "ostrel/testsuite/test_suite.hpp"

namespace ostrel {
namespace {

using testing::failure;
using testing::kDecl;
using testing::xml_of;

TEST(MailFile, Xml) {
  MailFile m;
  EXPECT_EQ(xml_of(m), kDecl + "<mailFile/>\n");
  m.set("location", "/logs/report.tgz");
  m.attrs().set("kind", "tgz");  // attributes are never written
  EXPECT_EQ(xml_of(m), kDecl + "<mailFile>/logs/report.tgz</mailFile>\n");
}

TEST(SuiteHalt, Xml) {
  SuiteHalt h;
  EXPECT_EQ(xml_of(h), kDecl + "<abort>\n  <time/>\n  <type/>\n</abort>\n");
  h.set_args({{"time", "2026-12-19 10:00:00"}, {"type", "15"}, {"clienthost", "h"}, {"pid", "3"}});
  EXPECT_EQ(xml_of(h), kDecl + "<abort>\n  <time>2026-12-19 10:00:00</time>\n  <type>15</type>\n</abort>\n");
  EXPECT_FALSE(h.has("clienthost"));
  // An empty request changes nothing and a partial one touches just the members it names, so the
  // time set earlier stays.
  h.set_args({});
  h.set_args({{"type", "9"}});
  EXPECT_EQ(xml_of(h), kDecl + "<abort>\n  <time>2026-12-19 10:00:00</time>\n  <type>9</type>\n</abort>\n");
  // None removes the element altogether, unlike a member that was never set, which prints as an
  // empty element.
  h.set_args({{"time", nullptr}});
  EXPECT_EQ(xml_of(h), kDecl + "<abort>\n  <type>9</type>\n</abort>\n");
}

TEST(SuiteHalt, RefusalsStoreNothing) {
  SuiteHalt h;
  h.set_args({{"time", "t0"}, {"type", "2"}});
  // The valid time t1 stands beside the bad type; the time still being t0 at the end shows that
  // both are checked before either is stored.
  EXPECT_EQ(failure([&] { h.set_args({{"time", "t1"}, {"type", 15}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'type'): "
            "Expecting <class 'str'>, Got <class 'int'>, for type");
  EXPECT_EQ(failure([&] { h.set_args({{"type", 15}, {"time", 1.5}}); }),  // time is tested first
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'float'>, 'time'): "
            "Expecting <class 'str'>, Got <class 'float'>, for time");
  EXPECT_EQ(xml_of(h), kDecl + "<abort>\n  <time>t0</time>\n  <type>2</type>\n</abort>\n");
}

TEST(TestSuite, KeepsMailFilesAndItsAbort) {
  TestSuite suite;
  EXPECT_EQ(suite.abort(), nullptr);
  suite.set_args({{"clienthost", "h"}, {"pid", "1"}, {"mailFiles", List{"/a/one.txt", "two.txt"}}, {"id", "x"}});
  suite.set_args({{"mailFiles", List{"three.txt"}}});
  ASSERT_EQ(suite.mailfiles().size(), 3u);
  EXPECT_EQ(suite.mailfiles()[0].node_as<MailFile>()->location(), Value("/a/one.txt"));
  EXPECT_EQ(suite.mailfiles()[2].node_as<MailFile>()->location(), Value("three.txt"));

  suite.set_args({{"abort", Mapping{{"time", "t1"}, {"type", "15"}, {"clienthost", "h"}, {"pid", "1"}}}});
  ASSERT_NE(suite.abort(), nullptr);
  // The second mapping has no time, yet t1 is still printed: it updates the abort record instead
  // of replacing it.
  suite.set_args({{"abort", Mapping{{"type", "9"}}}});
  EXPECT_EQ(xml_of(*suite.abort()), kDecl + "<abort>\n  <time>t1</time>\n  <type>9</type>\n</abort>\n");

  std::string xml = xml_of(suite);
  EXPECT_NE(
      xml.find("  <mailFile>/a/one.txt</mailFile>\n  <mailFile>two.txt</mailFile>\n  <mailFile>three.txt</mailFile>\n"),
      std::string::npos);
  EXPECT_NE(xml.find("  <abort>\n    <time>t1</time>\n    <type>9</type>\n  </abort>\n"), std::string::npos);
}

TEST(TestSuite, RefusedAbortStoresNothing) {
  TestSuite suite;
  // The mail file list is valid on its own, but the abort's bad type refuses the whole request, so
  // neither is kept.
  EXPECT_EQ(failure([&] { suite.set_args({{"mailFiles", List{"a.txt"}}, {"abort", Mapping{{"type", 15}}}}); }),
            "TypeMismatchError:TypeMismatchError(<class 'str'>, <class 'int'>, 'type'): "
            "Expecting <class 'str'>, Got <class 'int'>, for type");
  EXPECT_EQ(suite.abort(), nullptr);
  EXPECT_TRUE(suite.mailfiles().empty());
  EXPECT_EQ(failure([&] { suite.set_args({{"mailFiles", "a.txt"}}); }),
            "TypeError:mailFiles must be a list of file paths, not 'str'");
  EXPECT_TRUE(suite.mailfiles().empty());
  // The line break limits the search to an abort element with children; one that holds just a text
  // would not match.
  EXPECT_EQ(xml_of(suite).find("<abort>\n"), std::string::npos);
}

}  // namespace
}  // namespace ostrel

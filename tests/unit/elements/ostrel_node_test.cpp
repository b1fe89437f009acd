/*
 * Exercises the base element: how it keeps fields in order, writes itself as XML, records start
 * and stop, and measures its slice of a log file. Where XML is compared with a literal, the match
 * is exact, so indentation, attribute order and the short form of empty elements are part of the
 * contract. Fields are set first and then written through a throwaway document, while the log
 * tests share one temporary file through a fixture. The closing cases cover a list that writes
 * several sibling elements and the document root, which builds a new tree on each call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/ostrel.hpp"
#include "ostrel/toplevel/plain_list.hpp"

namespace ostrel {
namespace {

class Sample : public OstrelNode {
 public:
  using OstrelNode::OstrelNode;
};

// Sets three fields but lists two, in another order, so one element shows that a fixed list both
// reorders and filters the children.
class Listed : public OstrelNode {
 public:
  Listed() : OstrelNode("listed") {
    set("a", 1);
    set("b", 2);
    set("c", 3);
  }

 protected:
  const std::vector<Name>* children_list() const override {
    // Static, because the caller receives a pointer to the vector and uses it after this call has
    // returned.
    static const std::vector<Name> order{"c", "a"};
    return &order;
  }
};

// An element is written under a parent, so a root is made to receive it; every expected text
// therefore carries the declaration and a root wrapper.
std::string xml_of(const OstrelNode& n) {
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  n.generate_dom(root);
  return print_report_xml(root);
}

std::vector<std::string> names(const std::vector<Name>& list) {
  std::vector<std::string> out;
  for (Name n : list) out.push_back(n.str());
  return out;
}

TEST(OstrelNode, FreshElementAndBookkeeping) {
  Sample n;
  EXPECT_EQ(n.get_tag().str(), "notag");
  // No attribute mapping exists until one is set, so readers must allow for null.
  EXPECT_EQ(n.get_attrs(), nullptr);
  EXPECT_EQ(n.get_parent(), nullptr);
  EXPECT_FALSE(n.isstarted());
  EXPECT_FALSE(n.isstopped());
  EXPECT_EQ(n.get_logfilepath(), "");
  EXPECT_TRUE(n.get_children().empty());
  EXPECT_TRUE(n.has("date_format"));        // a class default
  EXPECT_EQ(n.ctx_name(), "Sample");
  EXPECT_EQ(xml_of(n), "<?xml version=\"1.0\" ?>\n<root>\n  <notag/>\n</root>\n");
}

TEST(OstrelNode, ChildrenFollowFirstSetOrderOrTheFixedList) {
  Sample n("x");
  // Attributes are kept apart from fields: mode must not turn up among the children below.
  n.set_attrs({{"mode", "auto"}});
  n.set("zeta", 1);
  n.set("_hidden", 2);
  n.set("alpha", 3);
  n.set("zeta", 4);  // setting again keeps the place
  EXPECT_EQ(names(n.get_children()), (std::vector<std::string>{"zeta", "_hidden", "alpha"}));
  Listed l;
  EXPECT_EQ(names(l.get_children()), (std::vector<std::string>{"c", "a"}));
  // The fixed list governs the writing too: b holds 2, yet no b element appears.
  EXPECT_EQ(xml_of(l),
            "<?xml version=\"1.0\" ?>\n<root>\n  <listed>\n    <c>3</c>\n    <a>1</a>\n  </listed>\n</root>\n");
}

TEST(OstrelNode, GenericXmlOfEveryValueKind) {
  Sample n("section");
  // Attributes come out sorted by name, not in the order given. A true here is written True and
  // nil is written None, whereas a false field is written 0 and a nil field has no element.
  n.set_attrs({{"mode", "auto"}, {"count", 0}, {"flag", true}, {"none", nullptr}});
  n.set("name", "init");
  n.set("continue_", false);
  n.set("xref", nullptr);
  auto checkpoint = std::make_shared<Sample>("checkpoint");
  // A list field writes its items directly, each under its own tag, so there is no checkpoints
  // element around them.
  n.set("checkpoints", List{checkpoint});
  n.set("empty", "");
  n.set("count", -12);
  n.set("ratio", 0.1);
  // The fraction is dropped, not rounded: 7.999999 s is written as 07.
  n.set("when", make_datetime({2026, 12, 19, 14, 5, 7, 999999}));
  // 3,723,000,000 microseconds are 3723 s, that is 1 h 2 min 3 s, written 1:02:03.
  n.set("took", Duration{3'723'000'000});
  // A mapping is written as its text form. The value v' contains a single quote, so it is put in
  // double quotes, which the XML then escapes.
  n.set("map", Mapping{{"k", "v'"}, {"n", List{1, 2.5}}});
  // An empty list leaves no trace, unlike the empty text above, which still gives an element.
  n.set("nothing", List{});
  auto hosts = std::make_shared<PlainList>("host");
  hosts->append("h1");
  hosts->append("h1");
  n.set("hosts", hosts);
  auto lf = std::make_shared<LogFile>();
  // The record's tag wins over the field name logfile, and the XML shows just the last part of the
  // path.
  lf->set_tag("info");
  lf->set("filepath", "/var/log/job.log");
  n.set("logfile", lf);
  EXPECT_EQ(xml_of(n),
            "<?xml version=\"1.0\" ?>\n"
            "<root>\n"
            "  <section count=\"0\" flag=\"True\" mode=\"auto\" none=\"None\">\n"
            "    <name>init</name>\n"
            "    <continue_>0</continue_>\n"
            "    <checkpoint/>\n"
            "    <empty/>\n"
            "    <count>-12</count>\n"
            "    <ratio>0.1</ratio>\n"
            "    <when>2026-12-19T14:05:07</when>\n"
            "    <took>1:02:03</took>\n"
            "    <map>{'k': &quot;v'&quot;, 'n': [1, 2.5]}</map>\n"
            "    <host>h1</host>\n"
            "    <host>h1</host>\n"
            "    <info begin=\"0\" size=\"-1\">job.log</info>\n"
            "  </section>\n"
            "</root>\n");
  // Writing twice gives two equal elements and changes nothing.
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  n.generate_dom(root);
  n.generate_dom(root);
  EXPECT_EQ(root.child_count(), 2u);
}

// A record that elements share until one changes it: the changer gets its own, the others
// and their XML keep the default, and a change through a const path is refused.
TEST(OstrelNode, SharedRecordsUntilChanged) {
  Sample a("a"), b("b");
  a.set_shared_record<Listed>("rec");
  b.set_shared_record<Listed>("rec");
  const std::string shared_xml = xml_of(b);
  const Sample& const_a = a;
  const Sample& const_b = b;
  // Equal pointers prove that reading through a const element hands out the one shared object and
  // makes no copy.
  EXPECT_EQ(const_a.node<Listed>("rec"), const_b.node<Listed>("rec"));
  EXPECT_TRUE(const_a.node<Listed>("rec")->is_shared_default());
  EXPECT_THROW(const_a.node<Listed>("rec")->set("a", 9), std::logic_error);
  // Although a is not const, get() does not detach the record, so asking it for writable
  // attributes is refused.
  EXPECT_THROW(a.get("rec").as_node()->attrs(), std::logic_error);

  Listed* own = a.node<Listed>("rec");  // through a non-const element: made its own
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->is_shared_default());
  own->set("a", 9);
  // The copy is made once; later lookups must return the same object or the change to 9 would be
  // lost.
  EXPECT_EQ(a.record<Listed>("rec"), own);
  EXPECT_EQ(xml_of(b), shared_xml);
  EXPECT_NE(xml_of(a), shared_xml);
  EXPECT_TRUE(const_b.node<Listed>("rec")->is_shared_default());
  EXPECT_EQ(a.record<Listed>("missing"), nullptr);
}

TEST(OstrelNode, MissingFieldFailsTheWriting) {
  class Broken : public OstrelNode {
   protected:
    const std::vector<Name>* children_list() const override {
      static const std::vector<Name> order{"absent"};
      return &order;
    }
  } b;
  EXPECT_THROW(xml_of(b), AttributeError);
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  EXPECT_THROW(b.generate_simple_elt_dom(root, "absent"), AttributeError);
  // The lookup fails before anything is appended, so the parent is not left with a half-written
  // child.
  EXPECT_EQ(root.child_count(), 0u);
}

TEST(OstrelNode, StartClearsMicrosecondsStopKeepsThemRunTimeIsWholeSeconds) {
  Sample n("t");
  // start() and stop() fill these fields only where they already exist, so they are declared as
  // nil first; the flag-only element below shows the other case.
  n.set("starttime", nullptr);
  n.set("stoptime", nullptr);
  n.set("runtime", nullptr);
  n.start();
  EXPECT_TRUE(n.isstarted());
  EXPECT_EQ(civil(n.get("starttime").as_datetime()).microsecond, 0);
  // Pretend the start was 5.7 s ago with a fraction: the run time is still whole seconds.
  n.set("starttime", DateTime{now_local().us - 5'700'000});
  n.stop();
  EXPECT_TRUE(n.isstopped());
  int64_t run = n.get("runtime").as_duration().us;
  // About 5.7 s have passed, so either 5 or 6 whole seconds is accepted, but no fraction.
  EXPECT_EQ(run % 1'000'000, 0);
  EXPECT_GE(run, 5'000'000);
  EXPECT_LE(run, 6'000'000);

  Sample only_flag;
  only_flag.start();
  only_flag.stop();
  EXPECT_TRUE(only_flag.isstarted() && only_flag.isstopped());
  EXPECT_FALSE(only_flag.has("starttime"));
}

TEST(OstrelNode, StopWithoutStartTimeFailsAfterSettingStopTime) {
  Sample n("t");
  n.set("stoptime", nullptr);
  n.set("runtime", nullptr);
  // The stop time is stored first, then the run time needs a start time and fails. The stopped
  // flag comes last, so it stays false.
  EXPECT_THROW(n.stop(), TypeError);
  EXPECT_TRUE(n.get("stoptime").is_datetime());
  EXPECT_TRUE(n.get("runtime").is_nil());
  EXPECT_FALSE(n.isstopped());
}

TEST(OstrelNode, LessThanOrdersByStartTime) {
  std::vector<std::shared_ptr<Sample>> nodes;
  for (int s : {30, 10, 20}) {
    auto n = std::make_shared<Sample>("t");
    n->set("starttime", make_datetime({2026, 1, 1, 0, 0, s, 0}));
    nodes.push_back(n);
  }
  std::sort(nodes.begin(), nodes.end(), [](auto& a, auto& b) { return a->less_than(*b); });
  EXPECT_EQ(civil(nodes.front()->get("starttime").as_datetime()).second, 10);
  // std::sort needs a strict ordering, in which an element is never less than itself.
  EXPECT_FALSE(nodes[0]->less_than(*nodes[0]));
  Sample none;
  EXPECT_THROW(none.less_than(*nodes[0]), TypeError);
}

TEST(OstrelNode, LoggingModeComesFromTheNearestElementOfTheChain) {
  Sample top, middle, leaf;
  middle.set_parent(&top);
  leaf.set_parent(&middle);
  // With no _logging field on any of the three, the answer falls back to SingleFile.
  EXPECT_EQ(leaf.get_logging_mode(), LoggingMode::SingleFile);
  top.set("_logging", static_cast<int>(LoggingMode::FilePerTestcase));
  EXPECT_EQ(leaf.get_logging_mode(), LoggingMode::FilePerTestcase);
  // The leaf's own setting hides the one at the top.
  leaf.set("_logging", static_cast<int>(LoggingMode::SingleFile));
  EXPECT_EQ(leaf.get_logging_mode(), LoggingMode::SingleFile);
}

// Gives each test its own file of 100 bytes and removes it afterwards.
class NodeLogSlice : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel-slice-XXXXXX";
    // mkstemp writes the real name into the array, which must therefore be writable, and leaves an
    // open descriptor that is not needed here.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    append(100);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  // The stream is a temporary, so it is flushed and closed by the end of the statement and the
  // next size measurement sees the bytes.
  void append(int bytes) { std::ofstream(path_, std::ios::app) << std::string(bytes, 'x'); }
  std::string path_;
};

TEST_F(NodeLogSlice, MeasuresBeginAndSizeOnRealFiles) {
  Sample n("t");
  auto lf = std::make_shared<LogFile>();
  n.set("logfile", lf);
  n.start_logfile(path_);
  EXPECT_EQ(n.get_logfilepath(), path_);
  EXPECT_EQ(*lf->get_attrs()->find("begin"), Value(100));
  append(42);
  n.stop_logfile();
  // The file now has 142 bytes; less the begin of 100 that leaves 42.
  EXPECT_EQ(*lf->get_attrs()->find("size"), Value(42));
  // A begin given as text of digits measures the same.
  lf->attrs().set("begin", " 100 ");
  n.stop_logfile();
  EXPECT_EQ(*lf->get_attrs()->find("size"), Value(42));
  lf->attrs().set("begin", "abc");
  EXPECT_THROW(n.stop_logfile(), ValueError);
  // A failed stop keeps the size measured before.
  EXPECT_EQ(*lf->get_attrs()->find("size"), Value(42));
}

TEST_F(NodeLogSlice, UnreadableFileGivesZeroAtStartAndMinusOneMinusBeginAtStop) {
  Sample n("t");
  auto info = std::make_shared<Sample>("initinfo");
  auto lf = std::make_shared<LogFile>();
  info->set("logfile", lf);
  n.set("initinfo", info);  // the init information's log file stands in
  n.start_logfile("/nonexistent/ostrel.log");
  EXPECT_EQ(*lf->get_attrs()->find("begin"), Value(0));
  n.stop_logfile();
  // An unreadable file counts as -1 at the stop, and begin is subtracted as usual: -1 - 0 = -1,
  // and below -1 - 100 = -101.
  EXPECT_EQ(*lf->get_attrs()->find("size"), Value(-1));
  lf->attrs().set("begin", 100);
  n.stop_logfile();
  EXPECT_EQ(*lf->get_attrs()->find("size"), Value(-101));
  Sample no_file;
  no_file.start_logfile(path_);  // no log file: nothing happens
  EXPECT_EQ(no_file.get_logfilepath(), "");
}

TEST(PlainList, WritesOneElementPerItemUnderTheOwner) {
  PlainList empty("host");
  XmlDoc doc;
  XmlNode root = doc.make_node("root");
  empty.generate_dom(root);
  EXPECT_EQ(root.child_count(), 0u);
  PlainList list("host");
  list.extend({"a", "", "a"});
  list.extend({});
  // Repeated and empty items are kept, and extending by nothing adds nothing.
  EXPECT_EQ(list.size(), 3u);
  list.generate_dom(root);
  EXPECT_EQ(print_report_xml(root),
            "<?xml version=\"1.0\" ?>\n<root>\n  <host>a</host>\n  <host/>\n  <host>a</host>\n</root>\n");
}

TEST(Ostrel, RootHoldsTheSuiteAndSortsItsNamespaceAttributes) {
  Ostrel root;
  EXPECT_FALSE(root.get_dom());
  XmlDocPtr first = root.generate_dom();
  const std::string first_text = print_report_xml(first->root());
  root.testsuite().initinfo().set("name", "renamed");
  XmlDocPtr second = root.generate_dom();
  EXPECT_NE(first, second);
  EXPECT_EQ(root.get_dom(), second);
  // The first tree outlives the second build, as it was.
  EXPECT_EQ(print_report_xml(first->root()), first_text);
  std::string text = print_report_xml(second->root());
  EXPECT_NE(text, first_text);
  std::string ns = schema_base_url() + "/xml/schema/ostrel";
  // The declaration's line break is at index 22, so a search from 24 finds the end of the root's
  // start tag.
  EXPECT_EQ(text.substr(0, text.find('\n', 24) + 1),
            "<?xml version=\"1.0\" ?>\n<ostrel xmlns=\"" + ns + "\" xmlns:schemaLocation=\"" + ns +
                ".xsd\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n");
  EXPECT_EQ(second->root().children().size(), 1u);
  EXPECT_EQ(second->root().first_child().name().str(), "testsuite");
  EXPECT_EQ(text.substr(text.size() - 10), "</ostrel>\n");
}

}  // namespace
}  // namespace ostrel

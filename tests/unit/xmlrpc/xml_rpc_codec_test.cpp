/*
 * Checks the XML-RPC codec in both directions: calls and answers are parsed into values, and
 * values are written as calls, answers and faults. Most tests walk a table of cases, with the XML
 * or value in question attached to any failure. Small helpers wrap a value in a complete call and
 * cut it out of a complete answer, so that the tables hold little more than the value itself.
 * Input that cannot be read must end in an exception of a definite type, and the exact text
 * matters where Python's own reader or writer is the model.
 */
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/core/datetime.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel::rpc {
namespace {

std::string call_of(const std::string& value_xml) {
  return "<?xml version='1.0'?>\n<methodCall>\n<methodName>m</methodName>\n<params>\n<param>\n" +
         value_xml + "</param>\n</params>\n</methodCall>\n";
}

// For input that the parser refuses, the exception passes through to the caller. With at(), an
// empty parameter list would throw too and not read past its end.
Value decode(const std::string& value_xml) {
  MethodCall call = parse_method_call(call_of(value_xml));
  EXPECT_EQ(call.method, "m");
  EXPECT_EQ(call.params.size(), 1u);
  return call.params.at(0);
}

// The <value> part of an answer.
std::string encoded(const Value& v) {
  std::string answer = write_response(v);
  // The marker "<param>\n" is 8 characters long, so start is the first character of the value. The
  // result keeps the line end that follows </value>.
  size_t start = answer.find("<param>\n") + 8;
  return answer.substr(start, answer.find("</param>\n</params>") - start);
}

DateTime date(int y, int mo, int d, int h, int mi, int s) { return make_datetime({y, mo, d, h, mi, s, 0}); }

TEST(XmlRpcCodec, ReadsEveryType) {
  // Text without a type element is a string, and blanks in a string count, while those around a
  // number or in base64 do not. A prefix such as ex: is ignored. Line ends become LF, but the
  // reference &#13; stays CR. Dates may have dashes or not, and 2000 is a leap year because 400
  // divides it. Base64 may lack its padding: "aGVs" and "bG8" give "hel" and "lo". Of two members
  // with the same name the later value wins, so b is the string "2".
  struct Case {
    std::string xml;
    Value expected;
  } cases[] = {
      {"<value><string>a &amp; b &lt;c&gt; &#x1F600;</string></value>", "a & b <c> \xF0\x9F\x98\x80"},
      {"<value>bare</value>", "bare"},
      {"<value></value>", ""},
      {"<value><string>  </string></value>", "  "},
      {"<value><string/></value>", ""},
      {"<value><string>\xF0\x9D\x84\x9E</string></value>", "\xF0\x9D\x84\x9E"},
      {"<value><string>a\rb\r\nc&#13;</string></value>", "a\nb\nc\r"},
      {"<value><string>esc\x1b" "bell\x07</string></value>", "esc\x1b" "bell\x07"},
      {"<value><int>-12</int></value>", -12},
      {"<value><i4> +7 </i4></value>", 7},
      {"<value><i8>9223372036854775807</i8></value>", int64_t{9223372036854775807}},
      {"<value><ex:i8>-9223372036854775808</ex:i8></value>", std::numeric_limits<int64_t>::min()},
      {"<value><boolean>1</boolean></value>", true},
      {"<value><boolean>0</boolean></value>", false},
      {"<value><double>1.5</double></value>", 1.5},
      {"<value><double>-1e-05</double></value>", -1e-05},
      {"<value><dateTime.iso8601>20261219T02:59:43</dateTime.iso8601></value>", date(2026, 12, 19, 2, 59, 43)},
      {"<value><dateTime.iso8601>2024-02-29T23:00:00</dateTime.iso8601></value>", date(2024, 2, 29, 23, 0, 0)},
      {"<value><dateTime.iso8601>20000229T00:00:00</dateTime.iso8601></value>", date(2000, 2, 29, 0, 0, 0)},
      {"<value><base64>AP8=</base64></value>", Binary{std::string("\0\xff", 2)}},
      {"<value><base64> aGVs\nbG8 </base64></value>", Binary{"hello"}},
      {"<value><base64></base64></value>", Binary{}},
      {"<value><nil/></value>", Value()},
      {"<value><ex:nil/></value>", Value()},
      {"<value><array><data/></array></value>", List{}},
      {"<value><array><data>\n<value><int>1</int></value>\n<value>x</value>\n</data></array></value>",
       List{1, "x"}},
      {"<value><struct>\n<member>\n<name>b</name>\n<value><int>1</int></value>\n</member>\n"
       "<member><name>a</name><value><array><data><value><nil/></value></data></array></value></member>"
       "<member><name>b</name><value>2</value></member></struct></value>",
       Mapping{{"b", "2"}, {"a", List{Value()}}}},
      {"<value><struct></struct></value>", Mapping{}},
  };
  for (const Case& c : cases) {
    // Adds the XML to the message of a check that fails within this round of the loop.
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(decode(c.xml), c.expected);
  }
}

TEST(XmlRpcCodec, RefusesWhatItCannotRead) {
  // Whole bodies: empty, not XML, cut short, with the wrong root, without a method name, or with
  // elements where they do not belong.
  const char* bodies[] = {
      "",
      "not xml",
      "<methodCall><methodName>m</methodName>",
      "<methodResponse/>",
      "<methodCall><params/></methodCall>",
      "<methodCall><methodName>m</methodName><bogus/></methodCall>",
      "<methodCall><methodName>m</methodName><params><param/></params></methodCall>",
      "<methodCall><methodName>m</methodName><params><other><value/></other></params></methodCall>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_THROW(parse_method_call(body), XmlRpcError);
  }
  // The first number is one above the largest 64-bit integer. The dates have a month 13, a 29
  // February in 2023 and in 2100 (divisible by 100 but not by 400), an hour 24, and a blank for
  // the T. A lone base64 character holds 6 bits, too few for a byte. In "AP9=" three characters
  // give 18 bits for two bytes, and the 2 left over must be zero: 8 is 111100 and passes, 9 is
  // 111101 and does not.
  const char* values[] = {
      "<value><int>9223372036854775808</int></value>",
      "<value><int>1.0</int></value>",
      "<value><int></int></value>",
      "<value><i4>0x10</i4></value>",
      "<value><boolean>true</boolean></value>",
      "<value><double>1,5</double></value>",
      "<value><dateTime.iso8601>20261319T02:59:43</dateTime.iso8601></value>",
      "<value><dateTime.iso8601>20230229T02:59:43</dateTime.iso8601></value>",
      "<value><dateTime.iso8601>21000229T02:59:43</dateTime.iso8601></value>",
      "<value><dateTime.iso8601>20261219T24:00:00</dateTime.iso8601></value>",
      "<value><dateTime.iso8601>2026-12-19 02:59:43</dateTime.iso8601></value>",
      "<value><base64>a!==</base64></value>",
      "<value><base64>a</base64></value>",
      "<value><base64>AP9=</base64></value>",
      "<value><base64>AP8=AP8=</base64></value>",
      "<value><float>1</float></value>",
      "<value><array/></value>",
      "<value><array><data><int>1</int></data></array></value>",
      "<value><struct><value>1</value></struct></value>",
      "<value><struct><member><name>a</name></member></struct></value>",
      "<string>x</string>",
  };
  for (const char* v : values) {
    SCOPED_TRACE(v);
    EXPECT_THROW(decode(v), XmlRpcError);
  }
}

TEST(XmlRpcCodec, ReadsWhatWellFormedXmlMayHoldAndRefusesTheRest) {
  // The first case joins text across markup: "a", a comment, "b", the CDATA text "<&>", then the
  // references for A, B and a quote. Within a value the first type element decides and a second is
  // ignored; an element inside a string is skipped with its content, so "t" and "u" make "tu". A
  // byte order mark, a document type before the root, comments and processing instructions are
  // accepted.
  struct Case {
    std::string body;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE methodCall [<!ENTITY e 'x'>]><!-- c -->"
       "<methodCall><methodName>m</methodName><params><param a=\"1\" b='2'><?pi x?>"
       "<value><string>a<!-- c -->b<![CDATA[<&>]]>&#65;&#x42;&quot;</string></value></param></params>"
       "</methodCall>\n<!-- after -->\n",
       "ab<&>AB\""},
      {call_of("<value><x:string>t<y:b>skipped</y:b>u</x:string><string>ignored</string></value>"), "tu"},
      {call_of("<value> \n <string>x</string>\n</value>"), "x"},
      {call_of("<value><string/></value>"), ""},
      {call_of("<value>a&amp;b</value>"), "a&b"},
      {call_of("<value>&apos;&quot;&#39;</value>"), "'\"'"},
      // Line ends read as LF wherever they stand in the source; references to CR stay CR.
      {call_of("<value>a\r\n\rb\r</value>"), "a\n\nb\n"},
      {call_of("<value>&amp;\r\n&#13;&#10;\r&#13;</value>"), "&\n\r\n\n\r"},
      {call_of("<value>a\r<!-- c -->\nb\r<![CDATA[\n\r\n<]]></value>"), "a\n\nb\n\n\n<"},
      {call_of("<value>&bogus;</value>"), nullptr},
      {call_of("<value>a & b</value>"), nullptr},
      {call_of("<value>&#xD800;</value>"), nullptr},
      {call_of("<value>&#x110000;</value>"), nullptr},
      {call_of("<value><string>x</strin></value>"), nullptr},
      {call_of("<value><string a=1>x</string></value>"), nullptr},
      {call_of("<value><string a='<'>x</string></value>"), nullptr},
      {call_of("<value><!-- open </value>"), nullptr},
      {call_of("<value><![CDATA[open </value>"), nullptr},
      {"junk<methodCall><methodName>m</methodName></methodCall>", nullptr},
      {"<methodCall><methodName>m</methodName></methodCall><methodCall/>", nullptr},
      {"<methodCall><methodName>m</methodName></methodCall>junk", nullptr},
      {"<? x?><methodCall><methodName>m</methodName></methodCall>", nullptr},
      {"<methodCall><!DOCTYPE x><methodName>m</methodName></methodCall>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    if (!c.text) {
      // Refused are undeclared entities, a bare &, references to a surrogate or beyond U+10FFFF,
      // tags that do not match, attributes without quotes or with a < in them, unclosed sections,
      // and text or a second root outside the first.
      EXPECT_THROW(parse_method_call(c.body), XmlRpcError);
      continue;
    }
    MethodCall call = parse_method_call(c.body);
    // An assertion that stops the test, because the next line indexes the list without a check.
    ASSERT_EQ(call.params.size(), 1u);
    // For line ends, "a\r\n\rb\r" holds the pair CR LF and two single CRs, so it reads "a\n\nb\n".
    // A CR and an LF with a comment between them are no pair and give two line ends.
    EXPECT_EQ(call.params[0], Value(c.text));
  }
}

TEST(XmlRpcCodec, ReadsNoParamsAndNulInText) {
  // A call without params and one with an empty params element mean the same: no parameters.
  EXPECT_TRUE(parse_method_call("<methodCall><methodName>m</methodName></methodCall>").params.empty());
  EXPECT_TRUE(parse_method_call("<methodCall><methodName>m</methodName><params/></methodCall>").params.empty());
  // The NUL is added as a string of length 1, since a literal would end there.
  std::string body = call_of("<value><string>a" + std::string(1, '\0') + "b</string></value>");
  // The NUL is read as U+FFFD, not refused. The expected text is split in two because "b" is a hex
  // digit and would be taken into the escape before it.
  EXPECT_EQ(parse_method_call(body).params.at(0), Value("a\xEF\xBF\xBD" "b"));
}

// Each text is what Python's xmlrpc.server answers for the same body.
TEST(XmlRpcCodec, RefusesBytesThatAreNotUtf8AsPythonsReaderWordsIt) {
  const std::string head = "<?xml version='1.0'?>\n<methodCall>\n<methodName>echo</methodName>\n<params>\n<param>\n"
                           "<value><string>";
  const std::string tail = "</string></value>\n</param>\n</params>\n</methodCall>\n";
  const std::string whole = "<?xml version='1.0'?>\n<methodCall><methodName>echo</methodName><params><param><value>"
                            "<string>ok</string></value></param></params></methodCall>";
  const std::string invalid = "not well-formed (invalid token): line ";
  // Columns count characters, not bytes: a two-byte character, a four-byte one and an "x" move the
  // error from 15 to 18. CR LF and a lone CR each end one line, and a byte order mark takes up one
  // column. At the end of the body, the start of a sequence is a "partial character", whereas \xf5
  // cannot begin one and is an invalid token.
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {head + "ab\xff" + tail, invalid + "6, column 17"},
      {head + "\xc3(" + tail, invalid + "6, column 15"},
      {head + "\x80" + tail, invalid + "6, column 15"},
      {head + "\xc0\x80" + tail, invalid + "6, column 15"},          // overlong
      {head + "\xe0\x80\x80" + tail, invalid + "6, column 15"},      // overlong
      {head + "\xed\xa0\x80" + tail, invalid + "6, column 15"},      // surrogate
      {head + "\xf4\x90\x80\x80" + tail, invalid + "6, column 15"},  // above U+10FFFF
      {head + "\xc3\xa9\xf0\x9f\x98\x80x\xff" + tail, invalid + "6, column 18"},
      {"<?xml version='1.0'?>\r\n<methodCall>\r<methodName>e\xff</methodName></methodCall>", invalid + "3, column 13"},
      {"\xef\xbb\xbf<?xml version='1.0'?><methodCall><methodName>a\xff</methodName></methodCall>",
       invalid + "1, column 47"},
      {whole + "\xf5", invalid + "2, column 120"},
      {whole + "\xc3", "partial character: line 2, column 120"},
      {whole + "\xe0\x80", "partial character: line 2, column 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_method_call(c.body);
      // Reached when nothing was thrown. It ends the whole test, so the remaining cases are not
      // run.
      FAIL();
    } catch (const ExpatError& e) {
      EXPECT_EQ(fault_one_text(e), "ExpatError:" + c.text);
    }
  }
  // A body in Latin-1 is decoded, not refused.
  EXPECT_EQ(parse_method_call("<?xml version='1.0' encoding='ISO-8859-1'?><methodCall><methodName>m</methodName>"
                              "<params><param><value>\xe9</value></param></params></methodCall>")
                .params.at(0),
            Value("\xc3\xa9"));
}

TEST(XmlRpcCodec, NestingIsCappedWithoutRecursion) {
  // Builds depth arrays, one inside the other, around a single string; the string's own value
  // element is not counted in depth.
  auto nested = [](size_t depth) {
    std::string xml;
    for (size_t i = 0; i < depth; ++i) xml += "<value><array><data>";
    xml += "<value>leaf</value>";
    for (size_t i = 0; i < depth; ++i) xml += "</data></array></value>";
    return xml;
  };
  Value v = decode(nested(kMaxNesting));
  for (size_t i = 0; i < kMaxNesting; ++i) {
    // The element lives inside v, so it is copied out before v is overwritten; assigning it
    // directly would destroy the list while it is being read.
    Value inner = v.as_list().at(0);
    v = std::move(inner);
  }
  EXPECT_EQ(v, Value("leaf"));
  // The cap is exact: kMaxNesting arrays were read above, and one more is refused.
  EXPECT_THROW(decode(nested(kMaxNesting + 1)), XmlRpcError);
  // A deep unclosed body fails cleanly too.
  std::string open;
  // A parser that called itself for each level could run out of stack on a body this deep. The cap
  // must stop it with an ordinary exception long before the end.
  for (int i = 0; i < 200000; ++i) open += "<value><array><data>";
  EXPECT_THROW(parse_method_call(call_of(open)), XmlRpcError);
}

TEST(XmlRpcCodec, WritesEveryType) {
  // Characters that XML 1.0 cannot hold, such as ESC, NUL and U+FFFE, are written as U+FFFD. CR is
  // written as &#13;, since a reader would turn a plain one into LF. A whole double keeps its ".0"
  // and so stays apart from an int, and a year is padded to four digits, 26 to 0026. Base64 turns
  // 3 bytes into 4 characters; 2 or 5 bytes need one "=". Names of members are cleaned in the same
  // way as text.
  struct Case {
    Value value;
    std::string xml;
  } cases[] = {
      {Value(), "<value><nil/></value>\n"},
      {true, "<value><boolean>1</boolean></value>\n"},
      {2147483647, "<value><int>2147483647</int></value>\n"},
      {-2147483648LL, "<value><int>-2147483648</int></value>\n"},
      {3.0, "<value><double>3.0</double></value>\n"},
      {1e-05, "<value><double>1e-05</double></value>\n"},
      {"a&b<c>\"'", "<value><string>a&amp;b&lt;c&gt;\"'</string></value>\n"},
      {"cr\r lf\n tab\t esc\x1b nul" + std::string(1, '\0') + " \xF0\x9F\x98\x80",
       "<value><string>cr&#13; lf\n tab\t esc\xEF\xBF\xBD nul\xEF\xBF\xBD \xF0\x9F\x98\x80</string></value>\n"},
      {"\xEF\xBF\xBE", "<value><string>\xEF\xBF\xBD</string></value>\n"},
      {date(26, 1, 2, 3, 4, 5), "<value><dateTime.iso8601>00260102T03:04:05</dateTime.iso8601></value>\n"},
      {Binary{"hello"}, "<value><base64>aGVsbG8=</base64></value>\n"},
      {Binary{"hi"}, "<value><base64>aGk=</base64></value>\n"},
      {Binary{std::string("\0\xff\x10", 3)}, "<value><base64>AP8Q</base64></value>\n"},
      {List{}, "<value><array><data>\n</data></array></value>\n"},
      {Mapping{}, "<value><struct>\n</struct></value>\n"},
      {List{1, Mapping{{"k\x01", List{}}}},
       "<value><array><data>\n<value><int>1</int></value>\n<value><struct>\n<member>\n"
       "<name>k\xEF\xBF\xBD</name>\n<value><array><data>\n</data></array></value>\n</member>\n"
       "</struct></value>\n</data></array></value>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(encoded(c.value), c.xml);
  }
  // The helper used above cuts away the frame, so one answer is compared in full.
  EXPECT_EQ(write_response(Value()),
            "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><nil/></value>\n"
            "</param>\n</params>\n</methodResponse>\n");
}

TEST(XmlRpcCodec, WrittenValuesReadBack) {
  // The values are ones that a careless writer would change: a CR in a text, 0.1, a binary longer
  // than a usual base64 line, and nulls and lists inside lists.
  Value v = List{Mapping{{"text", "\xF0\x9F\x98\x80 a\rb"}, {"big", int64_t{1} << 30}},
                 List{List{0.1, Binary{std::string(1000, '\x7f')}}, date(2026, 12, 19, 2, 59, 43)},
                 Value(), false};
  std::string answer = write_response(v);
  // An answer and a call share the same params element, so that part is moved into a call for
  // parse_method_call to read.
  std::string call =
      "<methodCall><methodName>m</methodName>" +
      answer.substr(answer.find("<params>"), answer.find("</methodResponse>") - answer.find("<params>")) +
      "</methodCall>";
  EXPECT_EQ(parse_method_call(call).params.at(0), v);
}

TEST(XmlRpcCodec, RefusesWhatXmlRpcCannotCarry) {
  // The first two are the nearest integers outside the signed 32-bit range, whose two limits are
  // written without complaint in the table above. They sit in a list within a struct, so the check
  // has to work below the top level as well.
  for (int64_t big : {int64_t{2147483648}, int64_t{-2147483649}, std::numeric_limits<int64_t>::max()}) {
    try {
      write_response(Mapping{{"size", List{big}}});
      FAIL() << big;
    } catch (const OverflowError& e) {
      EXPECT_EQ(fault_one_text(e), "OverflowError:int exceeds XML-RPC limits");
    }
  }
  // Neither NaN nor infinity, which is what HUGE_VAL stands for, can be written as an XML-RPC
  // double.
  EXPECT_THROW(write_response(std::nan("")), ValueError);
  EXPECT_THROW(write_response(List{HUGE_VAL}), ValueError);
  // There is no XML-RPC type for a duration, so it is a TypeError and is not turned into text.
  EXPECT_THROW(write_response(Mapping{{"d", Duration{5}}}), TypeError);
  try {
    write_response(List{Value(std::make_shared<OstrelNode>())});
    FAIL();
  } catch (const TypeError& e) {
    // Searching backwards from position 0 can match only there, so this tests the start of the
    // message and leaves the class name open.
    EXPECT_EQ(e.text_form().rfind("cannot marshal <class '", 0), 0u) << e.text_form();
  }
}

TEST(XmlRpcCodec, WritesFaults) {
  // A fault is a struct of two members with no params around it. Its text follows the same rules
  // as any other string: < and > are escaped, and ESC becomes U+FFFD.
  EXPECT_EQ(write_fault(110, "Bad <x> \x1b"),
            "<?xml version='1.0'?>\n<methodResponse>\n<fault>\n<value><struct>\n<member>\n"
            "<name>faultCode</name>\n<value><int>110</int></value>\n</member>\n<member>\n"
            "<name>faultString</name>\n<value><string>Bad &lt;x&gt; \xEF\xBF\xBD</string></value>\n"
            "</member>\n</struct></value>\n</fault>\n</methodResponse>\n");
}

TEST(XmlRpcCodec, WritesCallsAsPythonsClient) {
  // What xmlrpc.client.dumps gives for the same call.
  Mapping members{{"tcid", "a<b"},
                  {"n", 30},
                  {"ok", false},
                  {"packages", List{List{"Linkor", "1.1"}}},
                  {"post", Mapping{{"status", "s"}}}};
  // The struct is the call's single parameter, and its members are written in the order in which
  // they were given.
  EXPECT_EQ(write_method_call("start_testcase", {members}),
            "<?xml version='1.0'?>\n<methodCall>\n<methodName>start_testcase</methodName>\n<params>\n"
            "<param>\n<value><struct>\n<member>\n<name>tcid</name>\n<value><string>a&lt;b</string></value>\n"
            "</member>\n<member>\n<name>n</name>\n<value><int>30</int></value>\n</member>\n<member>\n"
            "<name>ok</name>\n<value><boolean>0</boolean></value>\n</member>\n<member>\n<name>packages</name>\n"
            "<value><array><data>\n<value><array><data>\n<value><string>Linkor</string></value>\n"
            "<value><string>1.1</string></value>\n</data></array></value>\n</data></array></value>\n</member>\n"
            "<member>\n<name>post</name>\n<value><struct>\n<member>\n<name>status</name>\n"
            "<value><string>s</string></value>\n</member>\n</struct></value>\n</member>\n</struct></value>\n"
            "</param>\n</params>\n</methodCall>\n");
  // A call without parameters still has its params element, empty.
  EXPECT_EQ(write_method_call("stop_testcase", {}),
            "<?xml version='1.0'?>\n<methodCall>\n<methodName>stop_testcase</methodName>\n<params>\n"
            "</params>\n</methodCall>\n");
  // A call may carry what an answer may not: the server reads <i8>.
  EXPECT_NE(write_method_call("m", {int64_t{1} << 40}).find("<value><i8>1099511627776</i8></value>"),
            std::string::npos);
  // Null is written too and comes back as null, in its place among the parameters.
  MethodCall call = parse_method_call(write_method_call("register_client", {"h", "12", Value(), members}));
  EXPECT_EQ(call.method, "register_client");
  EXPECT_EQ(call.params, (List{"h", "12", Value(), members}));
  EXPECT_THROW(write_method_call("m", {Duration{1}}), TypeError);
}

TEST(XmlRpcCodec, ReadsAnswersAndFaults) {
  Value answer = Mapping{{"passed", 1}, {"rate", 12.5}, {"hosts", List{"a", Value()}}};
  // Here the answer goes back through the reader for responses, so writer and reader are checked
  // against each other.
  EXPECT_EQ(parse_method_response(write_response(answer)), answer);
  EXPECT_EQ(parse_method_response(write_response(Value())), Value());
  try {
    // A fault that can be read is thrown as a Fault, not returned, with its code as a number and
    // the escapes in its text undone.
    parse_method_response(write_fault(111, "In process 12 on h: <wrong>"));
    FAIL();
  } catch (const Fault& f) {
    EXPECT_EQ(f.faultCode(), 111);
    EXPECT_EQ(f.faultString(), Value("In process 12 on h: <wrong>"));
  }
  // An answer holds exactly one parameter or one fault: none, two, or both together are refused.
  // The fault must be a struct, and its code an integer: in the sixth body <value>1</value> has no
  // type element and is therefore the string "1".
  const char* bodies[] = {
      "<methodCall><methodName>m</methodName></methodCall>",
      "<methodResponse/>",
      "<methodResponse><params/></methodResponse>",
      "<methodResponse><params><param><value>1</value></param><param><value>2</value></param></params>"
      "</methodResponse>",
      "<methodResponse><params><param><value>1</value></param></params><fault/></methodResponse>",
      "<methodResponse><fault><value><struct><member><name>faultCode</name><value>1</value></member>"
      "<member><name>faultString</name><value>x</value></member></struct></value></fault></methodResponse>",
      "<methodResponse><fault><value><int>1</int></value></fault></methodResponse>",
      "<methodResponse><fault/></methodResponse>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // A fault that is itself malformed must end in XmlRpcError, so that a caller can tell it from
    // a fault that the server really sent.
    EXPECT_THROW(parse_method_response(body), XmlRpcError);
  }
}

}  // namespace
}  // namespace ostrel::rpc

/*
 * Builds the jobSummary document from a test suite and writes a report tree to a file. The two
 * functions are independent: the first only creates the document in memory, the second takes the
 * root of a finished tree.
 */
#include "ostrel/reports/results_files.hpp"

#include "ostrel/core/atomic_file.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

// A value as the summary writes it where the suite may hold none: no value or an empty
// text gives the empty text.
std::string text_or_empty(const Value& v) { return v.truthy() ? plain_text(v) : std::string(); }

}  // namespace

XmlDocPtr results_summary_dom(const TestSuite& suite) {
  const TsInitInfo& info = suite.initinfo();
  auto doc = std::make_shared<XmlDoc>();
  XmlNode root = doc->make_node("jobSummary");
  root.set_attr("archiveFilename", text_or_empty(suite.get(field::archivefile)));
  root.set_attr("zoltTreePath", text_or_empty(info.zolt().get(field::path)));
  root.add_child("jobName").set_text(text_or_empty(info.get(field::name)));
  root.add_child("image").set_text(text_or_empty(info.get(field::image)));
  // Adds to root directly, so its place among these calls decides where the counters stand in the
  // document.
  suite.summary().generate_resultsonly_dom(root);
  for (const Name& name : {field::starttime, field::stoptime, field::runtime})
    suite.generate_simple_elt_dom(root, name);
  for (const Name& name : {field::testbed, field::release, field::submitter}) info.generate_simple_elt_dom(root, name);
  root.add_child("debugProfile").set_text("0");
  const PlainList& hosts = info.hosts();
  if (hosts.size() > 0) {
    hosts.generate_dom(root);
  } else {
    root.add_child("host");
  }
  return doc;
}

void write_report_file(const std::string& path, XmlNode root) {
  AtomicFile file(path);
  // The printer hands over the text piece by piece, so the report need not be held as one string.
  write_report_xml(root, [&file](std::string_view piece) { file.write(piece); });
  // Reached only when the printing did not throw, so a failed write never commits a partial
  // report.
  file.commit();
}

}  // namespace ostrel

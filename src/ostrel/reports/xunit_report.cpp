/*
 * Turns a job into JUnit test suites and, separately, its totals into an HTML snippet.
 * xunit_suites makes one suite per test script through make_suite, which makes one test case per
 * element through make_case. Scripts are numbered through the job and cases within their script,
 * both from 1. report_html does not visit the cases: it reads the suite's name and summary
 * counters. Both routes take the log link from the request's lorix_url, but only the test cases
 * extend it to point at one case.
 */
#include "ostrel/reports/xunit_report.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/html_text.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/ostrel.hpp"
#include "ostrel/reports/job_view.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/toplevel/request_members.hpp"
#include "ostrel/toplevel/field_names.hpp"

namespace ostrel {

namespace {

constexpr const char* kStdout = "# FIXME: fill this with the STDOUT of the test run";
constexpr const char* kStderr = "# FIXME: fill this with the STDERR of the test run";

// The last dotted piece of the case's declared module, or nullopt when it declares none.
std::optional<std::string> module_name(const OstrelNode& element) {
  const Value* module = extra_entry(element, "module");
  if (!module || !module->is_text()) return std::nullopt;
  const std::string& text = module->as_text();
  const size_t dot = text.rfind('.');
  // "suites.net.smoke" gives "smoke"; a module without a dot is taken whole.
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

double elapsed_seconds(const OstrelNode& element) {
  const Duration d = element.get(field::stoptime).as_datetime() - element.get(field::starttime).as_datetime();
  // The duration is in microseconds: 1500000 gives 1.5.
  return static_cast<double>(d.us) / 1e6;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty: it would match at each position
  // and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Builds the numbered case and attaches at most one failure, error or skip note, chosen by the
// result. Name, start time and stop time must be present and readable, since they are read
// whatever the result is.
junit::TestCase make_case(const Mapping& request, const TestScript& script, const OstrelNode& element,
                          size_t number) {
  // The seventh case, named "ping", becomes "007_ping".
  junit::TestCase c(
      fmt::format("{}_{}", pad_number(static_cast<int64_t>(number)), plain_text(element.get(field::name))),
      std::nullopt, elapsed_seconds(element), kStdout, kStderr);
  std::string output = " Please see the lorix link to view the log: ";
  output += plain_text(get_lorix_url(request, script, element));
  const Value& result = result_value_of(element);
  std::string message = "Test " + plain_text(result);
  // The stored word is compared as it is, so case matters. A result that is no text gives an empty
  // word, which matches no branch below, as does "passed": the case then carries no note.
  const std::string_view word = result.is_text() ? std::string_view(result.as_text()) : std::string_view();
  if (word == "failed") {
    c.add_failure_info(std::move(message), std::move(output));
  } else if (word == "errored" || word == "aborted") {
    c.add_error_info(std::move(message), std::move(output));
  } else if (word == "skipped" || word == "blocked") {
    c.add_skipped_info(std::move(message), std::move(output));
  }
  return c;
}

// Makes the cases first and the name last, because the name depends on the modules the cases
// declare.
junit::TestSuite make_suite(const Mapping& request, const TestScript& script, size_t number, Logger& log) {
  junit::TestSuite suite;
  // A set, so that cases sharing a module count once.
  std::set<std::string> modules;
  size_t case_number = 0;
  job_view::for_each_case(script, job_view::kEveryCase, job_view::NonElements::Fail, [&](const OstrelNode& element) {
    if (auto module = module_name(element)) {
      modules.insert(std::move(*module));
    } else {
      log.debug("No testcase module declared for section %s.", element.str());
    }
    suite.test_cases.push_back(make_case(request, script, element, ++case_number));
  });
  // The module names the suite only when exactly one distinct name was found; cases that declare
  // none do not count against it. Script 2 with cases from "smoke" alone becomes "002_smoke"; with
  // two modules, or none, the script's taskid takes that place.
  const std::string part = modules.size() == 1 ? *modules.begin() : plain_text(script.initinfo().get(field::taskid));
  suite.name = fmt::format("{}_{}", pad_number(static_cast<int64_t>(number)), part);
  return suite;
}

// Client text as the log page shows it, on one line, so that the snippet keeps its lines;
// it stands only in element text and double-quoted values, so an apostrophe stays.
std::string html(const Value& value) {
  std::string out;
  append_html_text(out, plain_text(value), TabAndLineFeed::Escape, Apostrophe::Keep);
  return out;
}

// The icon's address, a setting of any bytes, escaped for its double-quoted value.
std::string icon_attribute() {
  std::string out;
  append_xml_escaped(out, report_icon_url(), XmlEscape::Attr);
  return out;
}

std::string success_rate_text(const Value& rate) {
  // An integer rate is widened first, so 75 and 75.0 both give "75.00".
  return fmt::format("{:.2f}", rate.is_float() ? rate.as_float() : static_cast<double>(rate.as_int()));
}

}  // namespace

// Pads to a width of three, the sign included: 7 gives "007", -7 gives "-07", and 1234 stays as it
// is.
std::string pad_number(const Value& number) {
  std::string text = plain_text(number);
  if (text.size() >= 3) return text;
  // The zeros go in behind a leading sign, not before it.
  size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  text.insert(at, 3 - text.size(), '0');
  return text;
}

// Without lorix_url in the request the result is the empty text. A value that is no text, or does
// not start with "http", is returned unchanged; only a web address is extended with the script's
// taskid and the element's name.
Value get_lorix_url(const Mapping& request, const TestScript& script, const OstrelNode& element) {
  const Value* member = request.find("lorix_url");
  Value url = member ? *member : Value("");
  if (!url.is_text() || !url.as_text().starts_with("http")) return url;
  // The parts are joined on with "&", which relies on the address already having a query part.
  std::string link = url.as_text() + fmt::format("&t={}&tc={}&top=tc", plain_text(script.initinfo().get(field::taskid)),
                                                 plain_text(element.get(field::name)));
  replace_all(link, "resultsviewer.faces", "LorixLogViewer.jsp");
  return link;
}

std::vector<junit::TestSuite> xunit_suites(const TestSuite& suite, const Mapping& request, Logger& log) {
  std::vector<junit::TestSuite> suites;
  size_t number = 0;
  // "commonSetup" is the attribute named in the error when a member is no test script; the scripts
  // are numbered in run order.
  job_view::for_each_script(suite.jobrun(), "commonSetup", [&](const TestScript& script) {
    suites.push_back(make_suite(request, script, ++number, log));
  });
  return suites;
}

std::string report_icon_url() {
  const char* env = std::getenv("OSTREL_REPORT_ICON_URL");
  // A variable that is set but empty counts as unset and gives the default address.
  return env && *env ? env : schema_base_url() + "/images/ostrel_report_48x48.png";
}

std::string report_html(const TestSuite& suite, const Mapping& request) {
  const std::string name = html(suite.initinfo().get(field::name));
  const Value* url = request.find("lorix_url");
  // Name and address are both escaped before the tags are put round them, so the title must not be
  // escaped again below. A lorix_url that is present but empty still makes a link.
  const std::string title = url ? "<a href=\"" + html(*url) + "\">" + name + "</a>" : name;
  const Summary& summary = suite.summary();
  auto count = [&](const char* counter) { return html(summary[counter]); };
  // Doubled braces in the style rules come out as single ones. The variable texts are passed as
  // arguments, so a brace in a job name is not read as a format field.
  return fmt::format(
      "<style type='text/css'>\n"
      "    div#main-panel-content>table table{{min-width:580px;}}\n"
      "    div#main-panel-content>table table tbody td.tdFirst{{width:141px;}}\n"
      "    div#main-panel-content>table.tblReport {{margin-top: 1em; margin-left: 1em;}}\n"
      "</style>\n"
      "<table class='tblReport'>\n"
      "    <tbody>\n"
      "        <tr>\n"
      "            <td class='tdFirst'>\n"
      "                <img style=\"width: 48px; height: 48px;\n"
      "                           \"src=\n"
      "                           \"{icon}\"\n"
      "                />\n"
      "            </td>\n"
      "            <td>\n"
      "                {title} (P: {passed}, Px: {passx}, \n"
      "                         F: {failed},\n"
      "                         S: {skipped}, B: {blocked},\n"
      "                         E: {errored}, A: {aborted})\n"
      "                <br /><b>Success Rate</b>: {rate}%\n"
      "            </td>\n"
      "        </tr>\n"
      "    </tbody>\n"
      "</table>",
      fmt::arg("icon", icon_attribute()), fmt::arg("title", title), fmt::arg("passed", count("passed")),
      fmt::arg("passx", count("passx")), fmt::arg("failed", count("failed")), fmt::arg("skipped", count("skipped")),
      fmt::arg("blocked", count("blocked")), fmt::arg("errored", count("errored")),
      fmt::arg("aborted", count("aborted")), fmt::arg("rate", success_rate_text(summary["success_rate"])));
}

}  // namespace ostrel

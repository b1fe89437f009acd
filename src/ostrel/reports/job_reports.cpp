/*
 * Builds two XML-RPC answers by walking the report tree from job run to script, case, section and
 * step, and copying what it finds into new mappings and lists. The script_ functions serve the
 * outline and the diags_ functions the digest; both use the same traversal helpers, and
 * answer_steps takes the function that fills a step's members. The script builders settle a
 * script's name during the walk over its cases, so they assemble their mapping only after it. No
 * state is kept between calls, and an exception ends the whole answer, except one raised while the
 * digest looks for a script's path.
 */
#include "ostrel/reports/job_reports.hpp"

#include <unicode/uchar.h>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/reports/job_view.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/base_case_result.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/toplevel/field_names.hpp"
#include "ostrel/toplevel/request_members.hpp"
#include "ostrel/utils/package_utils.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

namespace ostrel {

namespace {

using namespace job_view;

// Each step level adds a list and a struct to the answer.
constexpr StepWalk kAnswerSteps{rpc::kMaxNesting / 2, NonElements::Fail};

// The entries of holder's steps; a step without steps of its own shows an empty struct.
template <class Members>
List answer_steps(const OstrelNode& holder, Members&& members) {
  return step_entries(holder, kAnswerSteps, Mapping{}, members);
}

// Adds logfile (the file name), begin and size of the element's log slice, if it has one.
void add_log_slice(Mapping& entry, const OstrelNode& element) {
  const LogFile* record = log_slice_of(element);
  // Without a slice the three members are absent, not nil.
  if (!record) return;
  const Value& path = record->filepath();
  // A path that is not text counts as empty text, so begin and size are still reported.
  entry.set("logfile", get_file_name(path.is_text() ? path.as_text() : std::string()));
  entry.set("begin", record->begin());
  entry.set("size", record->size());
}

// --- Script report ------------------------------------------------------------------

Mapping script_step(const OstrelNode& step) {
  return Mapping{{"name", step.get(field::name)}, {"result", result_word(step)}};
}

Mapping script_case(const OstrelNode& element) {
  // The list is put in at once, so an element without sections still answers an empty one.
  Mapping entry{{"name", element.get(field::name)}, {"result", result_word(element)}, {"sections", List{}}};
  add_log_slice(entry, element);
  // Taken after the log members are set: the reference points into entry, and a later insertion
  // could move what it refers to.
  List& sections = entry.find("sections")->as_list();
  if (const List* list = sections_of(element)) {
    for (const Value& member : *list) {
      const OstrelNode& section = *member.as_node();
      Mapping s{{"name", section.get(field::name)},
                {"result", result_word(section)},
                {"steps", answer_steps(section, script_step)}};
      add_log_slice(s, section);
      sections.push_back(std::move(s));
    }
  }
  return entry;
}

Mapping script_entry(const TestScript& script) {
  Value name = script.initinfo().script().get(field::name);
  List cases;
  for_each_case(script, kOutline, NonElements::Fail, [&](const OstrelNode& element) {
    // An unnamed script takes its name from its cases' paths, tried in walk order until one gives
    // a name that is not empty. An error from path_of ends the report here, unlike in
    // diags_script.
    if (name.nil_or_empty_text()) name = script_name_of(path_of(element));
    cases.push_back(script_case(element));
  });
  return Mapping{{"name", std::move(name)}, {"testcases", std::move(cases)}};
}

// --- Diagnostics report -------------------------------------------------------------

// A time as Python's str() writes a date-time.
Value time_text(const Value& t) { return t.is_datetime() ? datetime_text(t.as_datetime()) : plain_text(t); }

// Python's strip also removes the separators 0x1c to 0x1f, which Unicode's White_Space property
// leaves out.
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1c && c <= 0x1f); }

// The text without the white space around it; nil, a text never given, is the empty text.
std::string trimmed(const Value& text) {
  if (text.is_nil()) return {};
  // Any other kind of value fails in the way Python would when asked for its strip method.
  if (!text.is_text()) throw no_attribute(kind_name(text), "strip");
  const std::string& s = text.as_text();
  size_t begin = 0, end = 0;
  bool seen = false;
  // Goes by whole code points, so a multi-byte character is never cut. begin stays at the first
  // non-space and end moves past the latest one, which keeps inner spaces: for two spaces, "a b"
  // and one space, begin is 2, end is 5, and the three bytes "a b" remain.
  for (size_t pos = 0; pos < s.size();) {
    const size_t at = pos;
    if (!is_space(next_code_point(s, pos))) {
      if (!seen) begin = at;
      seen = true;
      end = pos;
    }
  }
  return seen ? s.substr(begin, end - begin) : std::string();
}

RunInfo& runinfo_of(const OstrelNode& element) {
  auto* info = element.node<RunInfo>(field::runinfo);
  // Steps and sections must both carry run information; a single one without it fails the whole
  // report.
  if (!info) throw no_attribute(element._get_type_as_str(), "runinfo");
  return *info;
}

// The items of a text list of the run information; none while it was never written.
List items_of(const RunInfo& info, const char* list) {
  List out;
  // A value of any other kind also gives an empty list.
  if (const auto* texts = info.get(list).node_as<PlainList>()) {
    out.reserve(texts->items.size());
    for (const std::string& item : texts->items) out.emplace_back(item);
  }
  return out;
}

Mapping diags_step(const OstrelNode& step) {
  return Mapping{{"name", step.get(field::name)},
                 {"result", result_word(step)},
                 {"starttime", time_text(step.get(field::starttime))},
                 {"stoptime", time_text(step.get(field::stoptime))},
                 {"diags", items_of(runinfo_of(step), "diags")}};
}

Mapping diags_section(const OstrelNode& section) {
  const RunInfo& info = runinfo_of(section);
  List pauses;
  for (const Value& member : info.pauses()) {
    const OstrelNode& pause = *member.as_node();
    pauses.push_back(Mapping{{"condition", pause.get(field::condition)}, {"pausefile", pause.get(field::pausefile)}});
  }
  return Mapping{{"name", section.get(field::name)},
                 {"result", result_word(section)},
                 {"diags", items_of(info, "diags")},
                 {"comments", items_of(info, "comments")},
                 {"errors", items_of(info, "errors")},
                 {"steps", answer_steps(section, diags_step)},
                 {"pauses", std::move(pauses)}};
}

Mapping diags_case(const OstrelNode& element) {
  // A description that as_text_member does not give becomes nil, which trimmed turns into empty
  // text.
  Mapping entry{{"name", element.get(field::name)},
                {"tag", element.get_tag().str()},
                {"description", trimmed(as_text_member(element, element.get(field::description)).value_or(Value()))},
                {"result", result_word(element)},
                {"starttime", time_text(element.get(field::starttime))},
                {"stoptime", time_text(element.get(field::stoptime))},
                {"sections", List{}}};
  // A testcase has sections; a common section has shared subsections instead.
  if (element.find(field::sections)) {
    // The versions are read from the initinfo, not from the element itself.
    const OstrelNode& info = *element.get(field::initinfo).as_node();
    for (const Name& version : {field::swversion, field::hwversion, field::fwversion, field::tstversion})
      entry.set(version.str(), info.get(version));
    const Value* id = id_of(element);
    // There is no falling back on the element's name here, as head_of does for the summary.
    if (!id) throw KeyError("name");
    entry.set("id", *id);
  }
  if (const List* sections = sections_of(element)) {
    // The last member of entry is set above, so this reference stays good while the list fills.
    List& entries = entry.find("sections")->as_list();
    for (const Value& member : *sections) entries.push_back(diags_section(*member.as_node()));
  }
  return entry;
}

Mapping diags_script(const TestScript& script) {
  const TestScriptInitInfo& info = script.initinfo();
  const OstrelNode& record = info.script();
  Value name = record.get(field::name);
  Value path = record.get(field::path);
  List cases;
  for_each_case(script, kOutline, NonElements::Fail, [&](const OstrelNode& element) {
    // Name and path are replaced together, and only while the name is empty: a named script keeps
    // its recorded path even if that is empty, while an unnamed one has its path overwritten by
    // the file that gave the name.
    if (name.nil_or_empty_text()) {
      std::string file;
      try {
        file = path_of(element);
      } catch (const Error&) {
        // An element whose path cannot be read has none.
      }
      // With no file found, the next case gets its turn; this case is still reported below.
      if (!file.empty()) {
        name = script_name_of(file);
        path = file;
      }
    }
    cases.push_back(diags_case(element));
  });
  // Must follow the walk, since the lambda writes name, path and cases by reference.
  return Mapping{{"name", std::move(name)},
                 {"path", std::move(path)},
                 {"version", record.get(field::version)},
                 {"pargs", info.get(field::pargs)},
                 {"logfile", info.logfile().filepath()},
                 {"testcases", std::move(cases)}};
}

}  // namespace

Value script_report(const JobRun& jobrun) {
  List scripts;
  for_each_script(jobrun, "initinfo", [&](const TestScript& script) { scripts.push_back(script_entry(script)); });
  return Mapping{{"jobrun", std::move(scripts)}};
}

Value diagnostics_report(const TestSuite& suite) {
  const auto* jobrun = suite.get(field::jobrun).node_as<JobRun>();
  // Answers nil before any suite field is read, so a suite without a job run cannot fail on those.
  if (!jobrun) return nullptr;
  const TsInitInfo& info = suite.initinfo();
  Mapping entry{{"name", info.get(field::name)},
                {"params", info.params().get(field::cli)},
                {"testbed", info.get(field::testbed)},
                {"release", info.get(field::release)},
                {"image", info.get(field::image)}};
  // A job run without scripts gives an empty list, not nil.
  List scripts;
  for_each_script(*jobrun, "initinfo", [&](const TestScript& script) { scripts.push_back(diags_script(script)); });
  return Mapping{{"suite", std::move(entry)}, {"jobrun", std::move(scripts)}};
}

}  // namespace ostrel

#include "ostrel/reports/job_queries.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/reports/job_view.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/toplevel/request_members.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

namespace ostrel {

namespace {

using namespace job_view;

// How deep the sections of a summary_information sit in summary_test_report: the report,
// a script's array, the information, its sections.
constexpr size_t kSectionsDepth = 4;
// The steps of a section start two levels below its array, each level two further down.
constexpr StepWalk kSummarySteps{(rpc::kMaxNesting - kSectionsDepth - 2) / 2, NonElements::Skip};

// Calls f(script, task id) for each test script of the root's job run, in run order.
template <class F>
void for_each_task(const Ostrel& root, F&& f) {
  for_each_script(root.testsuite().jobrun(), "initinfo", [&](const TestScript& script) {
    f(script, plain_text(script.initinfo().get(field::taskid)));
  });
}

// What summary_information says of an element besides its sections.
struct Head {
  Value uid, name, description, path, module, result;
};

Head head_of(const OstrelNode& e) {
  const auto* info = e.node<OstrelNode>(field::initinfo);
  Head h;
  const Value* name = e.find(field::name);
  if (name) {
    h.name = name->truthy() ? *name : Value(e.get_tag().str());
  } else {
    const Value* own = info ? info->find(field::name) : nullptr;
    h.name = own ? *own : Value(e.get_tag().str());
  }

  const Value* uid = id_of(e);
  h.uid = uid ? *uid : h.name;

  if (std::optional<Value> description = extra_text(e, "description")) {
    h.description = std::move(*description);
  } else {
    const Value* d = info ? info->find(field::description) : nullptr;
    if (!d) d = e.find(field::description);
    if (d) h.description = *d;
  }

  const auto* xref = e.node<OstrelNode>(field::xref);
  if (!xref && info) xref = info->node<OstrelNode>(field::xref);
  if (const Value* file = xref ? xref->find(field::file) : nullptr) h.path = *file;

  h.module = extra_text(e, "module").value_or(Value(""));
  h.result = result_value_of(e);
  return h;
}

// The entries of holder's steps: index, name, result and `steps`, a list even when empty.
// A nest deeper than the answer can carry fails here, before it is built.
List summary_steps(const OstrelNode& holder) {
  return step_entries(holder, kSummarySteps, List{}, [](const OstrelNode& step) {
    return Mapping{{"index", step.get(field::index)}, {"name", step.get(field::name)},
                   {"result", result_value_of(step)}};
  });
}

// The section entries of a testcase or subtest (its sections) or of a common section (its
// shared subsections), earliest start first.
List section_entries(const OstrelNode& e) {
  const List* list = sections_of(e, NonElements::Skip);
  if (!list) return {};
  std::vector<const OstrelNode*> sections;
  for (const Value& member : *list) {
    if (const OstrelNode* section = member.node_as<OstrelNode>()) sections.push_back(section);
  }
  std::stable_sort(sections.begin(), sections.end(),
                   [](const OstrelNode* a, const OstrelNode* b) { return a->less_than(*b); });
  List out;
  out.reserve(sections.size());
  for (const OstrelNode* section : sections) {
    Mapping entry;
    entry.set("name", section->get(field::name));
    entry.set("result", result_value_of(*section));
    entry.set("steps", summary_steps(*section));
    out.push_back(std::move(entry));
  }
  return out;
}

Mapping summary_information(const OstrelNode& e) {
  Head h = head_of(e);
  Mapping info;
  info.set("uid", std::move(h.uid));
  info.set("name", std::move(h.name));
  info.set("description", std::move(h.description));
  info.set("path", std::move(h.path));
  info.set("module", std::move(h.module));
  info.set("result", std::move(h.result));
  info.set("sections", section_entries(e));
  return info;
}

// The entries of a testcase's subtests, named after the testcase; they end, silently, at
// the first name that cannot be joined.
void append_subtests(const CaseResult& testcase, List& entries) {
  const Value& prefix = testcase.initinfo().get(field::name);
  if (!prefix.is_text()) return;
  for (const Value& member : testcase.subtests()) {
    const auto* subtest = member.node_as<OstrelNode>();
    if (!subtest) return;
    Mapping info = summary_information(*subtest);
    const Value& name = *info.find("name");
    if (!name.is_text()) return;
    info.set("name", prefix.as_text() + "." + name.as_text());
    entries.push_back(std::move(info));
  }
}

Mapping name_and_result(const Value& name, const Value& result) {
  Mapping entry;
  entry.set("name", name);
  entry.set("result", result_word(result));
  return entry;
}

}  // namespace

Mapping summary_test_report(const Ostrel& root) {
  Mapping report{{"order", List{}}};
  List order;
  for_each_task(root, [&](const TestScript& script, const std::string& taskid) {
    order.push_back(taskid);
    List entries;
    for_each_case(script, kEveryCase, NonElements::Skip, [&](const OstrelNode& e) {
      entries.push_back(summary_information(e));
      if (const auto* testcase = dynamic_cast<const CaseResult*>(&e)) append_subtests(*testcase, entries);
    });
    report.set(taskid, std::move(entries));
  });
  report.set("order", std::move(order));
  return report;
}

Mapping rerun_report(const Ostrel& root) {
  Mapping report{{"order", List{}}};
  List order;
  for_each_task(root, [&](const TestScript& script, const std::string& taskid) {
    order.push_back(taskid);
    // The path of the first element that names one, in the order setup, cleanup, the rest.
    Value testscript;
    auto take_path = [&](const Value& path) {
      if (testscript.nil_or_empty_text()) testscript = path;
    };
    // Of the common setup and cleanup sections, the last one counts.
    auto last_of = [&](CaseList list, const char* name) -> Value {
      const List& sections = case_list(script, list);
      const OstrelNode* last = sections.empty() ? nullptr : sections.back().node_as<OstrelNode>();
      if (!last) return Mapping{};
      Head h = head_of(*last);
      take_path(h.path);
      return name_and_result(name, h.result);
    };
    Mapping entry;
    entry.set("commonSetup", last_of(CaseList::CommonSetup, "common_setup"));
    Value cleanup = last_of(CaseList::CommonCleanup, "common_cleanup");
    List testcases;
    for_each_case(script, kChecks, NonElements::Skip, [&](const OstrelNode& e) {
      Head h = head_of(e);
      take_path(h.path);
      testcases.push_back(name_and_result(h.name, h.result));
    });
    entry.set("testcases", std::move(testcases));
    entry.set("commonCleanup", std::move(cleanup));
    entry.set("testscript", std::move(testscript));
    report.set(taskid, std::move(entry));
  });
  report.set("order", std::move(order));
  return report;
}

Mapping task_results(const Ostrel& root) {
  Mapping report;
  for_each_task(root, [&](const TestScript& script, const std::string& taskid) {
    Mapping results;
    for (const Value& member : script.testcases()) {
      const auto* testcase = member.node_as<CaseResult>();
      if (!testcase) continue;
      std::string id = plain_text(tcid_of(*testcase));
      for (const Value& sub : testcase->subtests()) {
        if (const auto* subtest = sub.node_as<SubCaseResult>()) {
          const std::string subid = plain_text(tcid_of(*subtest));
          results.set(id + "." + subid, subtest->result().value());
        }
      }
      results.set(id, testcase->result().value());
    }
    report.set(taskid, std::move(results));
  });
  return report;
}

}  // namespace ostrel

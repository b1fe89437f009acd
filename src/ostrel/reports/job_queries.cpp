#include "ostrel/reports/job_queries.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/testscript/test_script.hpp"

namespace ostrel {

namespace {

// A test script's element lists, in the order in which the answers list them.
constexpr std::array<std::string_view, 5> kContainers{"commonSetup", "commonVerify", "commonModify", "testcases",
                                                     "commonCleanup"};
// How deep the sections of a summary_information sit in summary_test_report: the report,
// a script's array, the information, its sections.
constexpr size_t kSectionsDepth = 4;

// Calls f(script, task id) for each test script of the root's job run, in run order.
template <class F>
void for_each_script(const Ostrel& root, F&& f) {
  for (const Value& member : root.testsuite().jobrun().testscripts()) {
    const auto* script = member.node_as<TestScript>();
    if (!script) throw no_attribute(kind_name(member), "initinfo");
    f(*script, plain_text(script->initinfo().get(field::taskid)));
  }
}

// The elements of one of the script's lists.
template <class F>
void for_each_in(const TestScript& script, std::string_view list, F&& f) {
  for (const Value& member : script.get(Name(list)).as_list()) {
    if (const OstrelNode* element = member.node_as<OstrelNode>()) f(*element);
  }
}

const Value* extra_entry(const OstrelNode& e, std::string_view key) {
  const Value* extra = e.find(field::extra);
  return extra && extra->is_map() ? extra->as_map().find(key) : nullptr;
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

  const auto* id = info ? info->node<OstrelNode>(field::id) : nullptr;
  const Value* uid = id && id->get_attrs() ? id->get_attrs()->find("name") : nullptr;
  h.uid = uid ? *uid : h.name;

  const Value* description = extra_entry(e, "description");
  if (!description && info) description = info->find(field::description);
  if (!description) description = e.find(field::description);
  if (description) h.description = *description;

  const auto* xref = e.node<OstrelNode>(field::xref);
  if (!xref && info) xref = info->node<OstrelNode>(field::xref);
  if (const Value* file = xref ? xref->find(field::file) : nullptr) h.path = *file;

  const Value* module = extra_entry(e, "module");
  h.module = module ? *module : Value("");
  h.result = result_value_of(e);
  return h;
}

const List& steps_of(const OstrelNode& holder) { return holder.get(field::scriptsteps).as_list(); }

// The entries of holder's direct steps, each holding those of its own steps, whose array
// sits at depth in the answer. Walks the steps without recursing; a chain that would nest
// the answer deeper than the codec writes fails here, before it is built.
List step_entries(const OstrelNode& holder, size_t depth) {
  struct Frame {
    const OstrelNode* step;  // nullptr for the holder
    const List* steps;
    size_t next = 0;
    List entries;
  };
  std::vector<Frame> stack;
  stack.push_back({nullptr, &steps_of(holder), 0, {}});
  for (;;) {
    Frame& top = stack.back();
    if (top.next < top.steps->size()) {
      const OstrelNode* step = (*top.steps)[top.next++].node_as<OstrelNode>();
      if (!step) continue;
      // The new step's struct and its steps array come two levels below its holder's array.
      if (depth + 2 * stack.size() > rpc::kMaxNesting) throw ValueError("values nested too deeply to marshal");
      stack.push_back({step, &steps_of(*step), 0, {}});
      continue;
    }
    if (stack.size() == 1) return std::move(top.entries);
    Frame done = std::move(top);
    stack.pop_back();
    Mapping entry;
    entry.set("index", done.step->get(field::index));
    entry.set("name", done.step->get(field::name));
    entry.set("result", result_value_of(*done.step));
    entry.set("steps", std::move(done.entries));
    stack.back().entries.push_back(std::move(entry));
  }
}

// The section entries of a testcase or subtest (its sections) or of a common section (its
// shared subsections), earliest start first.
List section_entries(const OstrelNode& e, size_t depth) {
  const Value* list = e.find(field::sections);
  if (!list) list = e.find(field::sharedsubsections);
  if (!list || !list->is_list()) return {};
  std::vector<const OstrelNode*> sections;
  for (const Value& member : list->as_list()) {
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
    entry.set("steps", step_entries(*section, depth + 2));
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
  info.set("sections", section_entries(e, kSectionsDepth));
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

Value upper(const Value& result) {
  if (!result.is_text()) throw no_attribute(kind_name(result), "upper");
  return upper_case(result.as_text());
}

Mapping name_and_result(const Value& name, const Value& result) {
  Mapping entry;
  entry.set("name", name);
  entry.set("result", upper(result));
  return entry;
}

}  // namespace

Mapping summary_test_report(const Ostrel& root) {
  Mapping report{{"order", List{}}};
  List order;
  for_each_script(root, [&](const TestScript& script, const std::string& taskid) {
    order.push_back(taskid);
    List entries;
    for (std::string_view list : kContainers) {
      for_each_in(script, list, [&](const OstrelNode& e) {
        entries.push_back(summary_information(e));
        if (const auto* testcase = dynamic_cast<const CaseResult*>(&e)) append_subtests(*testcase, entries);
      });
    }
    report.set(taskid, std::move(entries));
  });
  report.set("order", std::move(order));
  return report;
}

Mapping rerun_report(const Ostrel& root) {
  Mapping report{{"order", List{}}};
  List order;
  for_each_script(root, [&](const TestScript& script, const std::string& taskid) {
    order.push_back(taskid);
    // The path of the first element that names one, in the order setup, cleanup, the rest.
    Value testscript;
    auto take_path = [&](const Value& path) {
      if (testscript.nil_or_empty_text()) testscript = path;
    };
    // Of the common setup and cleanup sections, the last one counts.
    auto last_of = [&](std::string_view list, const char* name) -> Value {
      const List& sections = script.get(Name(list)).as_list();
      const OstrelNode* last = sections.empty() ? nullptr : sections.back().node_as<OstrelNode>();
      if (!last) return Mapping{};
      Head h = head_of(*last);
      take_path(h.path);
      return name_and_result(name, h.result);
    };
    Mapping entry;
    entry.set("commonSetup", last_of("commonSetup", "common_setup"));
    Value cleanup = last_of("commonCleanup", "common_cleanup");
    List testcases;
    for (std::string_view list : {"commonVerify", "commonModify", "testcases"}) {
      for_each_in(script, list, [&](const OstrelNode& e) {
        Head h = head_of(e);
        take_path(h.path);
        testcases.push_back(name_and_result(h.name, h.result));
      });
    }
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
  for_each_script(root, [&](const TestScript& script, const std::string& taskid) {
    Mapping results;
    for (const Value& member : script.testcases()) {
      const auto* testcase = member.node_as<CaseResult>();
      if (!testcase) continue;
      std::string id = plain_text(testcase->initinfo().id().get(field::idtypevalue));
      for (const Value& sub : testcase->subtests()) {
        if (const auto* subtest = sub.node_as<SubCaseResult>()) {
          const std::string subid = plain_text(subtest->initinfo().id().get(field::idtypevalue));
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

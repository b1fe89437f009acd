/*
 * Gathers what a report tells about a test script: its cases in order and, for an element, the
 * sections, result word, path, log slice and nested step entries. The pieces work from the top
 * down: cases_of gives the elements, sections_of opens one, and step_entries turns the steps below
 * a holder into nested maps. No state is kept between calls. The pointers handed out refer to
 * nodes the tree owns, so the tree must outlive them.
 */
#include "ostrel/reports/report_walk.hpp"

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/testscript/base_case_result.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/toplevel/field_names.hpp"
#include "ostrel/utils/package_utils.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

namespace ostrel::report_walk {

namespace {

const List& steps_of(const OstrelNode& holder) { return holder.get(field::scriptsteps).as_list(); }

// Each step level adds a list and a struct to the answer.
constexpr size_t kMaxStepDepth = rpc::kMaxNesting / 2;

}  // namespace

std::vector<const OstrelNode*> cases_of(const TestScript& script) {
  std::vector<const OstrelNode*> cases;
  for (const char* list : {"commonSetup", "testcases", "commonCleanup"}) {
    // The vector takes plain pointers; ownership stays with the script's lists.
    for (const Value& member : script.get(list).as_list()) cases.push_back(member.as_node().get());
  }
  return cases;
}

const List* sections_of(const OstrelNode& element) {
  if (const Value* sections = element.find(field::sections)) return &sections->as_list();
  if (const Value* subsections = element.find(field::sharedsubsections)) return &subsections->as_list();
  return nullptr;
}

std::string result_word(const OstrelNode& element) {
  const Value& value = result_value_of(element);
  if (!value.is_text()) throw no_attribute(kind_name(value), "upper");
  return upper_case(value.as_text());
}

std::string path_of(const OstrelNode& element) {
  Value path;
  if (const auto* section = dynamic_cast<const ScriptSection*>(&element)) {
    path = section->path();
  } else if (const auto* testcase = dynamic_cast<const BaseCaseResult*>(&element)) {
    path = testcase->path();
  } else {
    throw no_attribute(element._get_type_as_str(), "path");
  }
  return path.is_text() ? path.as_text() : std::string();
}

std::string script_name_of(std::string_view path) {
  std::string name = get_file_name(path);
  const size_t dot = name.rfind('.');
  // "run.v2.py" gives "run.v2"; ".hidden" keeps its name, since its only dot comes before the
  // first other character.
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) name.resize(dot);
  return name;
}

void add_log_slice(Mapping& entry, const OstrelNode& element) {
  const OstrelNode* record = element.node<OstrelNode>(field::logfile);
  if (const auto* info = element.node<OstrelNode>(field::initinfo)) {
    if (const auto* own = info->node<OstrelNode>(field::logfile)) record = own;
  }
  if (!record) return;
  const Value& path = record->get(field::filepath);
  const Mapping* attrs = record->get_attrs();
  const Value* begin = attrs ? attrs->find("begin") : nullptr;
  // This also covers an element record without attributes: begin is then null and the throw keeps
  // the lookup of size from using a null attrs. The entry is filled only after both checks, so a
  // missing attribute leaves it unchanged.
  if (!begin) throw KeyError("begin");
  const Value* size = attrs->find("size");
  if (!size) throw KeyError("size");
  entry.set("logfile", get_file_name(path.is_text() ? path.as_text() : std::string()));
  entry.set("begin", *begin);
  entry.set("size", *size);
}

List step_entries(const OstrelNode& holder, const std::function<Mapping(const OstrelNode& step)>& members) {
  struct Frame {
    const List* steps;
    size_t next;
    List entries;
  };
  std::vector<Frame> stack;
  stack.push_back({&steps_of(holder), 0, {}});
  while (true) {
    Frame& top = stack.back();
    if (top.next == top.steps->size()) {
      // The entries must be moved out before the pop, which destroys the frame that holds them.
      List done = std::move(top.entries);
      stack.pop_back();
      if (stack.empty()) return done;
      // The frame that ended held the nested steps of its parent's last entry.
      stack.back().entries.back().as_map().set("steps", std::move(done));
      continue;
    }
    const OstrelNode& step = *(*top.steps)[top.next++].as_node();
    Mapping entry = members(step);
    // Every entry starts with the empty struct; the pop of a nested frame replaces it with a list.
    entry.set("steps", Mapping{});
    top.entries.push_back(std::move(entry));
    const List& nested = steps_of(step);
    if (nested.empty()) continue;
    // The holder's own list is frame 1, so at most kMaxStepDepth frames are open at once. A step
    // without nested steps has already been passed over and opens none.
    if (stack.size() >= kMaxStepDepth) throw ValueError("values nested too deeply to marshal");
    // The push may move the frames in memory, so top must not be used after it; the loop fetches
    // it anew.
    stack.push_back({&nested, 0, {}});
  }
}

}  // namespace ostrel::report_walk

/*
 * Looks up the parts of a report tree that a report needs: a script's case lists and, for one
 * element, its sections, id, result word, path and log slice. The lookups do not depend on one
 * another and keep no state. Those that return a pointer or reference give access to what the tree
 * holds, so the tree must outlive the result. A part that may be absent comes back as nullptr,
 * while a part that must be there throws.
 */
#include "ostrel/reports/job_view.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/testscript/base_case_result.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel::job_view {

const List& case_list(const TestScript& script, CaseList list) {
  // Indexed by the enum value, so the names must stand in the order of CaseList: Testcases is 3
  // and picks field::testcases.
  static const std::array<Name, 5> kNames{Name("commonSetup"), Name("commonVerify"), Name("commonModify"),
                                          field::testcases, Name("commonCleanup")};
  return script.get(kNames[static_cast<size_t>(list)]).as_list();
}

const List* sections_of(const OstrelNode& element, NonElements non_elements) {
  const Value* list = element.find(field::sections);
  if (!list) list = element.find(field::sharedsubsections);
  if (!list || (!list->is_list() && non_elements == NonElements::Skip)) return nullptr;
  return &list->as_list();
}

const Value* id_of(const OstrelNode& element) {
  const auto* info = element.node<OstrelNode>(field::initinfo);
  const auto* id = info ? info->node<OstrelNode>(field::id) : nullptr;
  return id && id->get_attrs() ? id->get_attrs()->find("name") : nullptr;
}

const Value& tcid_of(const OstrelNode& element) {
  return element_field(&element_field(&element, field::initinfo), field::id).get(field::idtypevalue);
}

std::string result_word(const Value& result) {
  if (!result.is_text()) throw no_attribute(kind_name(result), "upper");
  return upper_case(result.as_text());
}

std::string result_word(const OstrelNode& element) { return result_word(result_value_of(element)); }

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
  // The second test looks for the first character that is no dot: "a.tar.gz" becomes "a.tar",
  // while ".profile" (dot at 0, other text from 1) stays whole.
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) name.resize(dot);
  return name;
}

const LogFile* log_slice_of(const OstrelNode& element) {
  const LogFile* record = element.node<LogFile>(field::logfile);
  if (const auto* info = element.node<OstrelNode>(field::initinfo)) {
    if (const auto* own = info->node<LogFile>(field::logfile)) record = own;
  }
  if (!record) return nullptr;
  const Mapping* attrs = record->get_attrs();
  // Both attributes are checked here so that a caller can read them without testing again.
  if (!attrs || !attrs->find("begin")) throw KeyError("begin");
  if (!attrs->find("size")) throw KeyError("size");
  return record;
}

}  // namespace ostrel::job_view

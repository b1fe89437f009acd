/*
 * Keeps the record of a subsection and applies updates to it. The constructor gives the fields
 * their first values, set_args checks an update against two rule lists and then spreads it over
 * the sub-records, and the getters read back from those records. The index slot must carry the
 * name attribute of the id record, so its key is set at construction and again after an update of
 * that record.
 */
#include "ostrel/testscript/shared_sub_section.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/initinfo/id/id.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/run_items.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/toplevel/request_members.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {

const ArgRules kSetArgsRules{
    {"logfile", kOptional, kDict},
    {"name", kOptional, kText},
    {"description", kOptional, kText},
    {"xref", kOptional, kDict},
    {"id", kOptional, kDict},
    {"abort", kOptional, kDict},
    {"comment", kOptional, kText},
    {"diag", kOptional, kText},
    {"error", kOptional, kDict},
    {"userfield", kOptional, kDict},
    {"pause", kOptional, kDict},
    {"unpause", kOptional, kIntOrText},
    {"extra", kOptional, kDict},
};
// `result` is not in the rule list above; one that is no mapping is refused up front.
const ArgRules kResultRule{{"result", kOptional, kDict}};

}  // namespace

SharedSubSection::SharedSubSection(const std::string& tag)
    : OstrelNode(tag), StepHolder(static_cast<OstrelNode&>(*this)) {
  DateTime start = now_local();
  set(field::starttime, start);
  set_shared_record<XRef>(field::xref);
  set(field::id, std::make_shared<Id>());
  set(field::name, "");
  set(field::description, "");
  set(field::logfile, std::make_shared<LogFile>());
  set_shared_record<RunInfo>(field::runinfo);
  set(field::result, std::make_shared<Result>());
  // A second reading gives runtime a duration from the start, namely the time spent making the
  // records above.
  DateTime stop = now_local();
  set(field::stoptime, stop);
  set(field::runtime, stop - start);
  set(field::scriptsteps, List{});
  set(field::extra, Mapping{});
  id_slot_.set_key(id_name());
}

void SharedSubSection::set_args(const Mapping& kwargs) {
  ArgChecker::validate(kSetArgsRules, kwargs);
  ArgChecker::validate(kResultRule, kwargs);
  if (const Mapping* m = kwargs.find_mapping("logfile")) node<LogFile>(field::logfile)->set_args(*m);
  if (const Value* v = kwargs.find("name")) set(field::name, *v);
  if (const Value* v = kwargs.find("description")) set(field::description, v->is_text() ? *v : Value(""));
  if (const Mapping* m = kwargs.find_mapping("xref")) record<XRef>(field::xref)->set_args(*m);
  // The run information gets the whole mapping, because its members stand at the top level of the
  // update and not in a mapping of their own.
  if (RunInfo::uses_any(kwargs)) record<RunInfo>(field::runinfo)->set_args(kwargs);
  if (const Mapping* m = kwargs.find_mapping("id")) {
    node<Id>(field::id)->set_args(*m);
    // Comes before result, whose failure would otherwise leave the key behind the stored id.
    id_slot_.set_key(id_name());
  }
  if (const Mapping* m = kwargs.find_mapping("result")) node<Result>(field::result)->set_args(*m);
  // The new value replaces extra whole; entries of the old mapping are not merged in.
  if (const Value* v = kwargs.find("extra")) set(field::extra, *v);
}

Value SharedSubSection::id_name() const {
  // The attributes may be absent altogether; that and a missing name both give nil.
  const Mapping* attrs = node<Id>(field::id)->get_attrs();
  const Value* name = attrs ? attrs->find("name") : nullptr;
  return name ? *name : Value();
}

std::string SharedSubSection::str() const {
  const Mapping* attrs = node<Id>(field::id)->get_attrs();
  const Value* id = attrs ? attrs->find("name") : nullptr;
  // A missing id name is printed as empty quotes, as in SubSection(id='', name='x').
  return "SubSection(id='" + (id ? plain_text(*id) : std::string()) + "', name='" + plain_text(get(field::name)) + "')";
}

Value SharedSubSection::path() const { return node<XRef>(field::xref)->get(field::file); }

Value SharedSubSection::module() const {
  const Value* module = extra_entry(*this, "module");
  return module ? *module : Value("");
}

}  // namespace ostrel

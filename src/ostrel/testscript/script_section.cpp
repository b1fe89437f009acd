/*
 * Builds script sections, applies updates to them and manages their shared subsections. An update
 * is validated as a whole and then handed piece by piece to the sub-records, while description and
 * module live as entries of the extra mapping and are read from there. Two kinds of key must
 * follow the data: the section's name slot, through which holders find it, and each subsection's
 * id slot, which feeds the index behind get_sharedsubsection.
 */
#include "ostrel/testscript/script_section.hpp"

#include <algorithm>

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

// The member name is not listed here, since set_args takes it separately through
// text_or_leave_out.
const ArgRules kSetArgsRules{
    {"xref", kOptional, kDict},
    {"logfile", kOptional, kDict},
    {"runinfo", kOptional, kDict},
    {"checkpoint", kOptional, kDict},
    {"result", kOptional, kDict},
    {"orvhandlers", kOptional, kDict},
    {"pause", kOptional, kText},
    {"sharedsubsections", kOptional, kDict},
    {"extra", kOptional, kDict},
    {"description", kOptional, kText},
};

// Only name is used directly by add_sharedsubsection; the whole mapping then goes on to the
// subsection's own set_args.
const ArgRules kAddSubSectionRules{
    {"variance", kOptional, kText},
    {"name", kMandatory, kText},
    {"xref", kOptional, kDict},
    {"id", kOptional, kDict},
};
}  // namespace

const std::vector<Name> ScriptSection::children{
    "starttime", "name",     "description", "xref",        "logfile", "runinfo",           "checkpoints",
    "result",    "stoptime", "runtime",     "orvhandlers", "pause",   "sharedsubsections", "scriptsteps"};

bool ScriptSection::is_common_section_tag(std::string_view tag) {
  return std::find(common_section_tags.begin(), common_section_tags.end(), tag) != common_section_tags.end();
}

ScriptSection::ScriptSection(const std::string& tag)
    : OstrelNode("section"), StepHolder(static_cast<OstrelNode&>(*this)) {
  // Fourteen distinct fields are set below, with name counted once; description is not stored as a
  // field.
  reserve_fields(14);
  set(field::name, nullptr);
  // "setup" becomes both tag and name, while "login" keeps the tag "section" and becomes only the
  // name.
  if (std::find(valid_section_tags.begin(), valid_section_tags.end(), tag) != valid_section_tags.end()) set_tag(tag);
  set(field::name, tag);
  set(field::starttime, now_local());
  set_shared_record<XRef>(field::xref);
  set(field::logfile, std::make_shared<LogFile>());
  set_shared_record<RunInfo>(field::runinfo);
  set(field::checkpoints, List{});
  set(field::result, std::make_shared<Result>());
  set(field::stoptime, now_local());
  set(field::runtime, nullptr);
  set(field::orvhandlers, List{});
  set(field::pause, nullptr);
  set(field::sharedsubsections, List{});
  set(field::scriptsteps, List{});
  set(field::extra, Mapping{});
  // Gives the slot its first key, so that a holder can index the section as soon as it is built.
  name_slot_.set_key(get(field::name));
}

const Value* ScriptSection::class_default(Name name) const {
  if (name == field::description) {
    // `extra` keeps what the client sent: a list or a struct there is no description.
    static const Value empty{""};
    // A list or struct reads as empty text, and any other entry is returned as it stands. The
    // result is a pointer, so the empty text is static.
    const Value* d = extra_entry(*this, "description");
    return d && !d->is_list() && !d->is_map() ? d : &empty;
  }
  return OstrelNode::class_default(name);
}

void ScriptSection::set_args(const Mapping& kwargs) {
  ArgChecker::validate(kSetArgsRules, kwargs);
  // Only a custom section can be renamed; setup, cleanup and the common sections keep the name
  // they were built with.
  if (get_tag().is("section")) {
    if (std::optional<Value> name = text_or_leave_out(*this, kwargs, "name")) {
      // The slot takes the name before the next line moves it away.
      name_slot_.set_key(*name);
      set(field::name, std::move(*name));
    }
  }
  if (const Mapping* m = kwargs.find_mapping("xref")) record<XRef>(field::xref)->set_args(*m);
  if (const Mapping* m = kwargs.find_mapping("logfile")) node<LogFile>(field::logfile)->set_args(*m);
  if (const Mapping* m = kwargs.find_mapping("runinfo")) record<RunInfo>(field::runinfo)->set_args(*m);
  // Each update with a checkpoint appends another one, whereas the other sub-records are changed
  // in place.
  if (const Mapping* m = kwargs.find_mapping("checkpoint"))
    get_own(field::checkpoints).as_list().push_back(std::make_shared<Checkpoint>(*m));
  if (const Mapping* m = kwargs.find_mapping("result")) node<Result>(field::result)->set_args(*m);
  // `orvhandlers`, `pause` and `sharedsubsections` are only checked: their fields are
  // filled by the requests and add operations that make their elements.
  // An `extra` of no value keeps the mapping, so that a description has a place.
  if (const Mapping* m = kwargs.find_mapping("extra")) set(field::extra, *m);
  // This must follow the replacement of extra, which would otherwise drop the entry. An extra with
  // only module "m" and a description "d" end up together in one mapping. A description that is
  // not text is stored as empty text.
  if (const Value* d = kwargs.find("description"))
    get_own(field::extra).as_map().set("description", d->is_text() ? *d : Value(""));
}

std::shared_ptr<SharedSubSection> ScriptSection::add_sharedsubsection(const Mapping& kwargs) {
  ArgChecker::validate(kAddSubSectionRules, kwargs);
  auto sub = std::make_shared<SharedSubSection>();
  const Value& name = *kwargs.find("name");
  // The name goes into the field and the id record before set_args, so that the arguments are
  // applied on top of it.
  sub->set(field::name, name);
  sub->node<Id>(field::id)->set_name(name);
  sub->set_args(kwargs);
  // The key is read after set_args, because the arguments may include an id. The slot is in no
  // index yet, so this only stores the key.
  sub->id_slot_.set_key(sub->id_name());
  // The section is touched only from here on, after the steps that can refuse the arguments. List
  // and index are filled together, so both keep the same order.
  get_own(field::sharedsubsections).as_list().push_back(sub);
  subsection_index_.add(sub->id_slot_);
  return sub;
}

SharedSubSection* ScriptSection::get_sharedsubsection(const Value& tcid) const {
  // The cast holds because add_sharedsubsection alone fills this index.
  return static_cast<SharedSubSection*>(subsection_index_.find(tcid));
}

bool ScriptSection::is_last_sharedsubsection_closed() const {
  const List& subs = sharedsubsections();
  // Only the last subsection is looked at; an earlier one still open does not change the answer.
  return subs.empty() || subs.back().as_node()->isstopped();
}

std::string ScriptSection::str() const {
  const Value& name = get(field::name);
  // A nil or empty name is shown as empty quotes.
  return "ScriptSection(tag='" + get_tag().str() + "', name='" + (name.truthy() ? plain_text(name) : "") + "')";
}

Value ScriptSection::description() const { return get(field::description); }

Value ScriptSection::path() const { return node<XRef>(field::xref)->get(field::file); }

Value ScriptSection::module() const {
  const Value* m = extra_entry(*this, "module");
  return m ? *m : Value("");
}

}  // namespace ostrel

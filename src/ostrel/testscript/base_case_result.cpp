/*
 * Keeps the state common to testcases and subtests in element fields and applies request members
 * to it. The constructor fills the fields and registers the object as watcher of its id record;
 * from then on a changed id travels through id_changed to the holder. set_args spreads one mapping
 * over init information, run information, result and extras. start_logfile has to run before
 * stop_logfile, which works out the slice's size from the begin recorded at the start. Sections
 * live both in a list and in an index by name.
 */
#include "ostrel/testscript/base_case_result.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "ostrel/toplevel/element_access.hpp"
#include "ostrel/utils/arg_checker.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel {

namespace {
const Name kCaseResultHandler{"caseresultHandler"};

const ArgRules& request_rules() {
  static const ArgRules rules{
      {"description", kOptional, kText}, {"fwversion", kOptional, kText},    {"hwversion", kOptional, kText},
      {"swversion", kOptional, kText},   {"tstversion", kOptional, kText},   {"platform", kOptional, kText},
      {"interface", kOptional, kText},   {"logfile", kOptional, kDict},      {"name", kOptional, kText},
      {"pargs", kOptional, kText},       {"dut", kOptional, kText},          {"xref", kOptional, kDict},
      {"id", kOptional, kDict},          {"abort", kOptional, kDict},        {"comment", kOptional, kText},
      {"diag", kOptional, kText},        {"error", kOptional, kDict},        {"userField", kOptional, kDict},
      {"pause", kOptional, kDict},       {"unpause", kOptional, kIntOrText}, {"result", kOptional, kDict},
      {"scriptname", kOptional, kText},  {"extra", kOptional, kDict},
  };
  return rules;
}

// sectionid is the one mandatory member, which lets add_scriptsection dereference it untested
// after validation.
const ArgRules& section_rules() {
  static const ArgRules rules{{"sectionid", kMandatory, kText},
                              {"name", kOptional, kText},
                              {"xref", kOptional, kDict},
                              {"id", kOptional, kDict}};
  return rules;
}

}  // namespace

BaseCaseResult::BaseCaseResult() {
  set(field::starttime, now_local());
  set(field::initinfo, std::make_shared<InitInfo>());
  set_shared_record<RunInfo>(field::runinfo);
  set(field::setup, nullptr);
  set(field::test, nullptr);
  set(field::sections, List{});
  set(field::cleanup, nullptr);
  set(field::result, std::make_shared<Result>());
  set(field::caseresulthandlers, List{});
  set(field::stoptime, now_local());
  set(field::runtime, nullptr);
  set(field::orvhandlers, List{});
  set(field::pause, nullptr);
  set(field::vantryextra, nullptr);
  set(field::extra, Mapping{});
  // Needs the initinfo field set above. The id record gets a plain pointer to this object, which
  // the destructor takes back.
  initinfo().id().set_watcher(this);
}

// The init information is held by shared pointer and may outlive this object, so its id record
// must not keep the pointer. The look-ups are tested for null because initinfo() would dereference
// a missing record.
BaseCaseResult::~BaseCaseResult() {
  if (auto* info = node<InitInfo>(field::initinfo))
    if (auto* id = info->node<Id>(field::id)) id->set_watcher(nullptr);
}

const Value& BaseCaseResult::id_value() const {
  static const Value none;
  const Mapping* attrs = initinfo().id().get_attrs();
  const Value* id = attrs ? attrs->find("name") : nullptr;
  return id ? *id : none;
}

const Value& BaseCaseResult::module() const {
  static const Value empty{""};
  return empty;
}

// Lets name, description and path be read as fields while they stay in the init information, so a
// read follows later changes there. A missing record on the way gives nullptr.
const Value* BaseCaseResult::class_default(Name name) const {
  if (name == field::name || name == field::description) {
    const auto* info = node<InitInfo>(field::initinfo);
    return info ? info->find(name) : nullptr;
  }
  if (name == field::path) {
    const auto* info = node<InitInfo>(field::initinfo);
    const auto* xref = info ? info->node<OstrelNode>(field::xref) : nullptr;
    return xref ? xref->find(field::file) : nullptr;
  }
  if (name == field::module) return &module();
  return OstrelNode::class_default(name);
}

void BaseCaseResult::set_id(const Value& id, const char* idtypechoice) {
  Id& record = initinfo().id();
  record.set_name(id);
  record.set(field::idtypechoice, idtypechoice);
  record.set(field::idtypevalue, id);
}

void BaseCaseResult::id_changed(const Id&, const Value& old_id) {
  // holder_ is null until set_holder is called, so an id changed before that is reported to no
  // holder.
  if (holder_) holder_->result_renamed(*this, old_id);
}

void BaseCaseResult::set_args(const Mapping& kwargs) {
  ArgChecker::validate(request_rules(), kwargs);
  initinfo().set_args(kwargs);
  if (RunInfo::uses_any(kwargs)) runinfo().set_args(kwargs);
  if (const Value* result = kwargs.find("result")) this->result().set_args(Result::members_of(*result));
  if (const Value* scriptname = kwargs.find("scriptname")) {
    // Goes to the parent's init information, not to this result's own, so the parent must be set
    // before scriptname is used.
    OstrelNode& script = element_field(&element_field(get_parent(), field::initinfo), "script");
    script.set(field::name, *scriptname);
  }
  // Replaces the earlier extras as a whole: a request with only a, followed by one with only b,
  // leaves only b.
  if (const Value* extra = kwargs.find("extra")) set(field::extra, *extra);
}

void BaseCaseResult::set_vantryextra(const Mapping& kwargs) {
  Value& extras = get_own(field::vantryextra);
  // A mapping that has entries is kept, so calls add up: os "linux" is stored as "LINUX", and a
  // later call with just arch leaves it in place.
  if (!extras.is_map() || extras.as_map().empty()) extras = Mapping{};
  for (const auto& [name, value] : kwargs) {
    if (!value.is_text())
      throw no_attribute(kind_name(value), "upper");
    extras.as_map().set(name, upper_case(value.as_text()));
  }
}

void BaseCaseResult::start_logfile(const std::string& filepath) {
  LogFile& log = initinfo().logfile();
  // The mode follows from the script above this result, so the parent has to be set before the log
  // file is started.
  LoggingMode mode = get_logging_mode();
  log.set(field::filepath, filepath);
  if (mode == LoggingMode::SingleFile) log.attrs().set("begin", get_file_size(filepath));
}

void BaseCaseResult::stop_logfile() {
  LogFile& log = initinfo().logfile();
  LoggingMode mode = get_logging_mode();
  if (mode != LoggingMode::SingleFile) return;
  int64_t now = get_file_size(plain_text(log.get(field::filepath)));
  const int64_t begin = required_slice_bound(&log.attrs(), "begin", TextBound::ReadAsInt);
  // With begin 1200 and a file that is now 5000 bytes long, size becomes 3800.
  log.attrs().set("size", now - begin);
}

std::shared_ptr<ScriptSection> BaseCaseResult::add_scriptsection(const Mapping& kwargs) {
  ArgChecker::validate(section_rules(), kwargs);
  const Value& sectionid = *kwargs.find("sectionid");
  auto section = std::make_shared<ScriptSection>(sectionid.is_text() ? sectionid.as_text() : std::string());
  // The constructor is given a string, so a sectionid of another kind is put in afterwards,
  // unconverted, as name and as look-up key.
  if (!sectionid.is_text()) {
    section->set(field::name, sectionid);
    section->name_slot().set_key(sectionid);
  }
  section->set_args(kwargs);
  get_own(field::sections).as_list().push_back(section);
  // The list and the index must grow together: get_scriptsection reads only the index,
  // is_last_scriptsection_closed only the list.
  sections_index_.add(section->name_slot());
  return section;
}

ScriptSection* BaseCaseResult::get_scriptsection(const Value& id) const {
  // The cast is unchecked; it holds because add_scriptsection alone fills the index, from
  // ScriptSection objects.
  return static_cast<ScriptSection*>(sections_index_.find(id));
}

bool BaseCaseResult::is_last_scriptsection_closed() const {
  const List& list = sections();
  if (list.empty()) return true;
  const auto* last = list.back().node_as<OstrelNode>();
  // A last member that is no node counts as not closed.
  return last && last->isstopped();
}

Value BaseCaseResult::find_handler(Name list, const Value& name) const {
  for (const Value& member : get(list).as_list()) {
    auto* handler = member.node_as<OstrelNode>();
    if (!handler) continue;
    const Value* handler_name = handler->find(field::name);
    if (handler_name && *handler_name == name) return member;
  }
  return Value();
}

OstrelNode* BaseCaseResult::traced_handler_lookup(Name tag, const Value& name,
                                                  const std::function<Value()>& lookup) const {
  std::string self = str();
  return log_it("get_infrahandler", self, List{Value(tag.str()), name}, {}, lookup).node_as<OstrelNode>();
}

OstrelNode* BaseCaseResult::get_infrahandler(Name tag, const Value& name) const {
  // A tag other than caseresultHandler gives nil, yet the call is still traced.
  return traced_handler_lookup(
      tag, name, [&] { return tag == kCaseResultHandler ? find_handler(field::caseresulthandlers, name) : Value(); });
}

}  // namespace ostrel

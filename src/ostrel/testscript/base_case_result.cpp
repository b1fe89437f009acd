#include "ostrel/testscript/base_case_result.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/error.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "ostrel/utils/arg_checker.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel {

namespace {
const Name kSections{"sections"};
const Name kResult{"result"};
const Name kCaseResultHandlers{"caseresulthandlers"};
const Name kCaseResultHandler{"caseresultHandler"};
const Name kVantryExtra{"vantryextra"};
const Name kExtra{"extra"};
const Name kName{"name"};
const Name kDescription{"description"};
const Name kPath{"path"};
const Name kModule{"module"};

const ArgRules& request_rules() {
  static const List int_or_text{"int", "str"};
  static const ArgRules rules{
      {"description", 0, "str"}, {"fwversion", 0, "str"}, {"hwversion", 0, "str"},  {"swversion", 0, "str"},
      {"tstversion", 0, "str"},  {"platform", 0, "str"},  {"interface", 0, "str"},  {"logfile", 0, "dict"},
      {"name", 0, "str"},        {"pargs", 0, "str"},     {"dut", 0, "str"},        {"xref", 0, "dict"},
      {"id", 0, "dict"},         {"abort", 0, "dict"},    {"comment", 0, "str"},    {"diag", 0, "str"},
      {"error", 0, "dict"},      {"userField", 0, "dict"}, {"pause", 0, "dict"},    {"unpause", 0, int_or_text},
      {"result", 0, "dict"},     {"scriptname", 0, "str"}, {"extra", 0, "dict"},
  };
  return rules;
}

const ArgRules& section_rules() {
  static const ArgRules rules{
      {"sectionid", 1, "str"}, {"name", 0, "str"}, {"xref", 0, "dict"}, {"id", 0, "dict"}};
  return rules;
}

// The element held by a field of owner, or an AttributeError as the clients' language
// words it.
OstrelNode& member(const OstrelNode* owner, Name field) {
  if (!owner) throw AttributeError("'NoneType' object has no attribute '" + field.str() + "'");
  const Value& v = owner->get(field);
  if (!v.is_node())
    throw AttributeError("'" + std::string(kind_name(v)) + "' object has no attribute '" + field.str() + "'");
  return *v.as_node();
}

int64_t integer_of(const Value& begin) {
  if (begin.is_int() || begin.is_bool()) return begin.as_int();
  if (begin.is_text()) {
    if (auto parsed = parse_int(begin.as_text())) return *parsed;
    throw ValueError("invalid literal for int() with base 10: " + quote(begin.as_text()));
  }
  throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                  kind_name(begin) + "'");
}
}  // namespace

BaseCaseResult::BaseCaseResult() {
  set(field::starttime, now_local());
  set(field::initinfo, std::make_shared<InitInfo>());
  set("runinfo", std::make_shared<RunInfo>());
  set("setup", nullptr);
  set("test", nullptr);
  set(kSections, List{});
  set("cleanup", nullptr);
  set(kResult, std::make_shared<Result>());
  set(kCaseResultHandlers, List{});
  set(field::stoptime, now_local());
  set(field::runtime, nullptr);
  set("orvhandlers", List{});
  set("pause", nullptr);
  set(kVantryExtra, nullptr);
  set(kExtra, Mapping{});
  initinfo().id().set_watcher(this);
}

BaseCaseResult::~BaseCaseResult() {
  if (auto* info = node<InitInfo>(field::initinfo))
    if (auto* id = info->node<Id>("id")) id->set_watcher(nullptr);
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

const Value* BaseCaseResult::class_default(Name name) const {
  if (name == kName || name == kDescription) {
    const auto* info = node<InitInfo>(field::initinfo);
    return info ? info->find(name) : nullptr;
  }
  if (name == kPath) {
    const auto* info = node<InitInfo>(field::initinfo);
    const auto* xref = info ? info->node<OstrelNode>("xref") : nullptr;
    return xref ? xref->find("file") : nullptr;
  }
  if (name == kModule) return &module();
  return OstrelNode::class_default(name);
}

void BaseCaseResult::set_id(const Value& id, const char* idtypechoice) {
  Id& record = initinfo().id();
  record.set_name(id);
  record.set("idtypechoice", idtypechoice);
  record.set("idtypevalue", id);
}

void BaseCaseResult::id_changed(const Id&, const Value& old_id) {
  if (holder_) holder_->result_renamed(*this, old_id);
}

void BaseCaseResult::set_args(const Mapping& kwargs) {
  ArgChecker::validate(request_rules(), kwargs);
  initinfo().set_args(kwargs);
  runinfo().set_args(kwargs);
  if (const Value* result = kwargs.find("result")) {
    if (!result->is_map())
      throw TypeError(std::string("set_args() argument after ** must be a mapping, not ") + kind_name(*result));
    this->result().set_args(result->as_map());
  }
  if (const Value* scriptname = kwargs.find("scriptname")) {
    OstrelNode& script = member(&member(get_parent(), field::initinfo), "script");
    script.set("name", *scriptname);
  }
  if (const Value* extra = kwargs.find("extra")) set(kExtra, *extra);
}

void BaseCaseResult::set_vantryextra(const Mapping& kwargs) {
  Value& extras = get_own(kVantryExtra);
  if (!extras.is_map() || extras.as_map().empty()) extras = Mapping{};
  for (const auto& [name, value] : kwargs) {
    if (!value.is_text())
      throw AttributeError("'" + std::string(kind_name(value)) + "' object has no attribute 'upper'");
    extras.as_map().set(name, to_upper(value.as_text()));
  }
}

void BaseCaseResult::start_logfile(const std::string& filepath) {
  LogFile& log = initinfo().logfile();
  LoggingMode mode = get_logging_mode();
  log.set(field::filepath, filepath);
  if (mode == LoggingMode::SingleFile) log.attrs().set("begin", get_file_size(filepath));
}

void BaseCaseResult::stop_logfile() {
  LogFile& log = initinfo().logfile();
  LoggingMode mode = get_logging_mode();
  if (mode != LoggingMode::SingleFile) return;
  int64_t now = get_file_size(plain_text(log.get(field::filepath)));
  const Value* begin = log.attrs().find("begin");
  if (!begin) throw KeyError("begin");
  log.attrs().set("size", now - integer_of(*begin));
}

std::shared_ptr<ScriptSection> BaseCaseResult::add_scriptsection(const Mapping& kwargs) {
  ArgChecker::validate(section_rules(), kwargs);
  const Value& sectionid = *kwargs.find("sectionid");
  auto section = std::make_shared<ScriptSection>(sectionid.is_text() ? sectionid.as_text() : std::string());
  if (!sectionid.is_text()) {
    section->set(kName, sectionid);
    section->name_slot().set_key(sectionid);
  }
  section->set_args(kwargs);
  get_own(kSections).as_list().push_back(section);
  sections_index_.add(section->name_slot());
  return section;
}

ScriptSection* BaseCaseResult::get_scriptsection(const Value& id) const {
  return static_cast<ScriptSection*>(sections_index_.find(id));
}

bool BaseCaseResult::is_last_scriptsection_closed() const {
  const List& list = sections();
  if (list.empty()) return true;
  const auto* last = list.back().node_as<OstrelNode>();
  return last && last->isstopped();
}

Value BaseCaseResult::find_handler(Name list, const Value& name) const {
  for (const Value& member : get(list).as_list()) {
    auto* handler = member.node_as<OstrelNode>();
    if (!handler) continue;
    const Value* handler_name = handler->find(kName);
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
  return traced_handler_lookup(tag, name, [&] {
    return tag == kCaseResultHandler ? find_handler(kCaseResultHandlers, name) : Value();
  });
}

}  // namespace ostrel

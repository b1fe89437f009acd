/*
 * Builds small tree nodes on top of OstrelNode: references, checkpoints, images, errors and
 * pauses. The constructors fill the fields from named arguments, or from defaults, without
 * checking them against any rules. The later argument calls are where a mapping meets its rules,
 * and each node's fields are stored only after that check.
 */
#include "ostrel/run_items.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {
const Name kCauseOptions{"_cause_options"};
const Name kChildren{"children"};

// A field set from the named argument of its name when present, else from fallback.
void set_from(OstrelNode& node, const Mapping& kwargs, Name name, Value fallback) {
  // A present argument wins whatever its kind or content; the fallback serves only a name that is
  // absent.
  const Value* v = kwargs.find(name.str());
  node.set(name, v ? *v : std::move(fallback));
}

// Runs while a constructor's arguments are evaluated, so a tag that is not text throws before any
// node exists.
Name tag_of(const Mapping& kwargs, const char* fallback) {
  const Value* tag = kwargs.find("tag");
  if (!tag) return fallback;
  if (!tag->is_text()) throw TypeError("tag must be a text, not '" + std::string(kind_name(*tag)) + "'");
  return tag->as_text();
}
}  // namespace

// --- XRef -------------------------------------------------------------------------

XRef::XRef() : XRef(Name(kTag)) {}

XRef::XRef(const Mapping& kwargs) : XRef(tag_of(kwargs, kTag), kwargs) {}

XRef::XRef(Name tag, const Mapping& kwargs) : OstrelNode(tag) {
  set_from(*this, kwargs, field::file, "");
  // Without the argument, line holds an empty text, although check_args declares it an integer:
  // the rules are not applied here.
  set_from(*this, kwargs, field::line, "");
}

// Only checks; store_args does the storing and checks nothing itself, so this has to run first.
void XRef::check_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"file", kOptional, kText},
      {"line", kOptional, kInt},
  };
  ArgChecker::validate(rules, kwargs);
}

// An argument that is not truthy leaves the field as it was, so this call cannot reset a field.
void XRef::store_args(const Mapping& kwargs) {
  if (const Value* file = kwargs.find(field::file.str()); file && file->truthy()) set(field::file, *file);
  if (const Value* line = kwargs.find(field::line.str()); line && line->truthy()) set(field::line, *line);
}

// --- Checkpoint -------------------------------------------------------------------

Checkpoint::Checkpoint(const Mapping& kwargs) : OstrelNode("checkpoint") {
  set_from(*this, kwargs, field::name, "");
  set_from(*this, kwargs, field::result, "");
}

void Checkpoint::set_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"name", kOptional, kText},
      {"result", kOptional, kText},
  };
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::name, field::result});
}

// --- Image ------------------------------------------------------------------------

Image::Image(const Mapping& kwargs) : OstrelNode("image") {
  set_from(*this, kwargs, field::name, "");
  set_from(*this, kwargs, field::directory, "");
}

void Image::set_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"name", kMandatory, kText},
      {"directory", kOptional, kText},
  };
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::name, field::directory});
}

// --- ErrorType --------------------------------------------------------------------

ErrorType::ErrorType(const Mapping& kwargs) : OstrelNode("error") {
  set_from(*this, kwargs, field::cause, "info");
  set(field::logfile, std::make_shared<LogFile>(Name("info")));
}

// The values are static because callers receive pointers to them, which must outlive the call.
const Value* ErrorType::class_default(Name name) const {
  static const Value children{List{"cause", "logfile"}};
  static const Value cause_options{List{"script", "device", "info"}};
  if (name == kChildren) return &children;
  if (name == kCauseOptions) return &cause_options;
  return OstrelNode::class_default(name);
}

const std::vector<Name>* ErrorType::children_list() const {
  // Names the same children, in the same order, as the list in class_default; change both
  // together.
  static const std::vector<Name> children{field::cause, field::logfile};
  return &children;
}

void ErrorType::set_args(const Mapping& kwargs) {
  // Not static, unlike the other rules: the permitted causes are read from this node on each call,
  // and a static would keep those of the first node.
  const ArgRules rules{
      {"cause", kMandatory, kText, ArgRule::texts(get(kCauseOptions))},
      {"directory", kOptional, kText},
  };
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::cause, field::directory});
}

void ErrorType::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  // With no log file node, nothing is added beneath the element.
  if (auto* slice = this->node<OstrelNode>(field::logfile)) slice->generate_dom(node);
}

// --- Pause ------------------------------------------------------------------------

Pause::Pause(const Mapping& kwargs) : OstrelNode("pause") {
  DateTime start = now_local();
  set(field::starttime, start);
  set_from(*this, kwargs, field::condition, "");
  set_from(*this, kwargs, field::pausefile, "");
  // Read again after just two fields are set, so runtime starts near zero and covers no actual
  // pause.
  DateTime stop = now_local();
  set(field::stoptime, stop);
  set(field::runtime, stop - start);
}

void Pause::set_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"condition", kOptional, kText},
      {"pausefile", kOptional, kText},
  };
  ArgChecker::validate(rules, kwargs);
  store_present(kwargs, {field::condition, field::pausefile});
  // Reached after the fields are stored; a pause already started takes new arguments without being
  // started again.
  if (!isstarted()) start();
}

}  // namespace ostrel

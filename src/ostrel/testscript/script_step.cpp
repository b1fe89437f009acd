/*
 * Builds steps, finds them by id and writes them out as XML. add_scriptstep checks its arguments,
 * fills a new step through set_args, then appends it to the holder's list and files its id slot in
 * the index that get_scriptstep asks. Whatever changes a step's id must also set the slot's key,
 * or lookups go by the old id. Destruction and writing both walk the nested steps with a list of
 * their own, so depth costs heap and not call stack.
 */
#include "ostrel/testscript/script_step.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/log_file.hpp"
#include "ostrel/run_items.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {

const ArgRules kSetArgsRules{
    {"xref", kOptional, kDict},
    {"id", kOptional, kText},
    {"name", kOptional, kText},
    {"index", kOptional, kText},
    {"continue_", kOptional, kBool},
    {"logfile", kOptional, kDict},
    {"runinfo", kOptional, kDict},
    {"result", kOptional, kDict},
    {"extra", kOptional, kDict},
    {"description", kOptional, kText},
};

const ArgRules kAddRules{
    {"id", kOptional, kText},
    {"index", kMandatory, kText},
    {"name", kOptional, kText},
    {"continue_", kOptional, kBool},
};

}  // namespace

// --- StepHolder --------------------------------------------------------------------

std::shared_ptr<ScriptStep> StepHolder::add_scriptstep(const Mapping& kwargs) {
  ArgChecker::validate(kAddRules, kwargs);
  auto step = std::make_shared<ScriptStep>();
  if (const Value* name = kwargs.find("name")) {
    step->set(field::name, *name);
    step->set(field::description, *name);
  }
  step->store_present(kwargs, {field::id, field::index, field::continue_});
  // The steps that can refuse the arguments run before the new step is appended, so a refusal
  // leaves the holder as it was. A call without an id leaves the default "step1" as the key; of
  // two such steps the lookup gives the first.
  step->set_args(kwargs);
  self_.get_own(field::scriptsteps).as_list().push_back(step);
  if (!index_) index_ = std::make_unique<FirstMatchIndex>();
  index_->add(step->id_slot_);
  return step;
}

ScriptStep* StepHolder::get_scriptstep(const Value& tsid) const {
  // The cast holds because only add_scriptstep fills this index, and only with slots of ScriptStep
  // objects.
  return index_ ? static_cast<ScriptStep*>(index_->find(tsid)) : nullptr;
}

// --- ScriptStep --------------------------------------------------------------------

ScriptStep::ScriptStep(const std::string& tag) : OstrelNode("step"), StepHolder(static_cast<OstrelNode&>(*this)) {
  // Room for the fourteen different fields set below; name is set twice but counts once.
  reserve_fields(14);
  set(field::name, nullptr);
  set(field::name, tag);  // the tag is "step" whatever was given
  set(field::id, "step1");
  set(field::index, "0");
  set(field::description, "");
  set(field::continue_, false);
  set(field::starttime, now_local());
  set_shared_record<XRef>(field::xref);
  set(field::logfile, std::make_shared<LogFile>());
  set_shared_record<RunInfo>(field::runinfo);
  set(field::result, std::make_shared<Result>());
  set(field::stoptime, now_local());
  set(field::runtime, nullptr);
  set(field::extra, Mapping{});
  set(field::scriptsteps, List{});
  id_slot_.set_key(get(field::id));
}

ScriptStep::~ScriptStep() {
  // A chain of nested steps would otherwise be freed by one destructor call per level.
  // Take over the nested steps of every step that dies here before it dies.
  List pending;
  pending.swap(get_own(field::scriptsteps).as_list());
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    auto* step = v.node_as<ScriptStep>();
    // Only a step that dies with v gives up its nested steps; one still held elsewhere keeps them.
    // With A holding B holding C, A's destructor takes B, moves C to pending, lets B die with an
    // empty list, then frees C.
    if (step && v.as_node().use_count() == 1) {
      List& nested = step->get_own(field::scriptsteps).as_list();
      for (Value& n : nested) pending.push_back(std::move(n));
      nested.clear();
    }
  }
}

void ScriptStep::set_args(const Mapping& kwargs) {
  ArgChecker::validate(kSetArgsRules, kwargs);
  store_present(kwargs, {field::id, field::name, field::index, field::continue_});
  // Done before the sub-records, which can throw, so the key already matches the stored id if one
  // of them fails.
  id_slot_.set_key(get(field::id));
  if (const Mapping* m = kwargs.find_mapping("xref")) record<XRef>(field::xref)->set_args(*m);
  if (const Mapping* m = kwargs.find_mapping("logfile")) record<LogFile>(field::logfile)->set_args(*m);
  if (const Mapping* m = kwargs.find_mapping("runinfo")) record<RunInfo>(field::runinfo)->set_args(*m);
  if (const Mapping* m = kwargs.find_mapping("result")) record<Result>(field::result)->set_args(*m);
  // An `extra` of no value keeps the mapping, so that a description has a place.
  if (const Mapping* m = kwargs.find_mapping("extra")) set(field::extra, *m);
  // The text goes into extra, not into the field description, and only after extra is replaced: an
  // extra holding description "a" together with a description "b" ends as "b".
  if (const Value* d = kwargs.find("description"))
    get_own(field::extra).as_map().set("description", d->is_text() ? *d : Value(""));
}

void ScriptStep::generate_dom(XmlNode parent) const {
  // One frame per open step element: which field comes next, and within a list which member.
  struct Frame {
    const ScriptStep* step;
    XmlNode node;
    std::vector<Name> names;
    size_t field = 0;
    size_t member = 0;
  };
  std::vector<Frame> stack;
  auto open = [&stack](const ScriptStep& step, XmlNode under) {
    XmlNode node = under.add_child(step.get_tag());
    for (const auto& [k, v] : step.get_unicode_attrs()) node.set_attr(k, v.as_text());
    stack.push_back(Frame{&step, node, step.get_children()});
  };
  open(*this, parent);
  while (!stack.empty()) {
    // Opening a step may grow the stack and move its frames, so this reference is fetched anew on
    // every pass.
    Frame& f = stack.back();
    if (f.field == f.names.size()) {
      stack.pop_back();
      continue;
    }
    Name name = f.names[f.field];
    const Value& v = f.step->get(name);
    if (v.is_list()) {
      const List& members = v.as_list();
      if (f.member == members.size()) {
        f.member = 0;
        ++f.field;
        continue;
      }
      // The position moves on before a nested step is opened, so the walk resumes at the next
      // member once that step is finished.
      const Value& m = members[f.member++];
      if (const auto* nested = m.node_as<ScriptStep>()) {
        open(*nested, f.node);  // f is not used after this
      } else if (m.is_node()) {
        m.as_node()->generate_dom(f.node);
      } else if (m.is_text()) {
        f.step->generate_simple_elt_dom(f.node, m.as_text());
      } else {
        throw TypeError("cannot write a list member of kind " + std::string(kind_name(m)));
      }
      continue;
    }
    if (v.is_node()) {
      v.as_node()->generate_dom(f.node);
    } else if (!v.is_nil()) {
      f.step->generate_simple_elt_dom(f.node, name);
    }
    ++f.field;
  }
}

}  // namespace ostrel

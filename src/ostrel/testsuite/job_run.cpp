/*
 * Collects the run's test scripts in order, passes a task id on to a new one and tells whether the
 * last has stopped.
 */
#include "ostrel/testsuite/job_run.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/testscript/test_script.hpp"

namespace ostrel {

namespace {
const Name kChildren{"children"};
}  // namespace

JobRun::JobRun() : OstrelNode("jobrun") {
  DateTime start = now_local();
  DateTime stop = now_local();
  set(field::starttime, start);
  set(field::testscripts, List{});
  set(field::stoptime, stop);
  set(field::runtime, stop - start);
  set(field::result, std::make_shared<Result>());
  set_shared_record<RunInfo>(field::runinfo);
}

const Value* JobRun::class_default(Name name) const {
  static const Value children{List{"starttime", "runinfo", "testscripts", "result", "stoptime", "runtime"}};
  // Only children is answered here, other names by the base class; the list repeats the names and
  // order in children_list, so change both together.
  if (name == kChildren) return &children;
  return OstrelNode::class_default(name);
}

const std::vector<Name>* JobRun::children_list() const {
  static const std::vector<Name> children{"starttime", "runinfo", "testscripts", "result", "stoptime", "runtime"};
  return &children;
}

void JobRun::add_testscript(const NodePtr& ts, const Value& taskid) {
  get_own(field::testscripts).as_list().push_back(ts);
  bool empty = taskid.nil_or_empty_text();
  if (empty) return;
  auto* script = dynamic_cast<TestScript*>(ts.get());
  // The cast gives null both for another kind of node and for a null ts, which the error then
  // names NoneType.
  if (!script) {
    std::string kind = ts ? ts->_get_type_as_str() : "NoneType";
    throw no_attribute(kind, "set_args");
  }
  script->set_args(Mapping{{"taskid", taskid}});
}

bool JobRun::is_last_testscript_closed() const {
  const List& scripts = testscripts();
  // The empty test comes first because back() needs at least one element.
  return scripts.empty() || scripts.back().as_node()->isstopped();
}

}  // namespace ostrel

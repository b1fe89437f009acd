// The common base of the testcase and subtest elements: start and stop times, init and
// run information, script sections, result, result handler sections, harness handlers
// and extras, with the operations that requests apply to a testcase or subtest context.
// Owned by its holder (a test script's or testcase's list); it tells that holder when
// its id changes, so the holder's index by id stays right.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ostrel/initinfo/init_info.hpp"
#include "ostrel/runinfo/run_info.hpp"
#include "ostrel/testscript/result.hpp"
#include "ostrel/testscript/result_index.hpp"
#include "ostrel/testscript/script_section.hpp"

namespace ostrel {

class BaseCaseResult : public OstrelNode, private Id::Watcher {
 public:
  BaseCaseResult();
  ~BaseCaseResult() override;

  // Checks kwargs against the rules of the request members, then hands them all to the
  // init and run information and applies `result`, `scriptname` and `extra`. Stops at
  // the first failure; what was done before it stays.
  void set_args(const Mapping& kwargs);
  // Stores each value (a text) upper-cased under its name; an earlier failure's
  // entries stay.
  void set_vantryextra(const Mapping& kwargs);

  // Records filepath in the log-file record and, in single-file mode, the file's size
  // as the begin of the slice. A size that cannot be read fails, after filepath is set.
  void start_logfile(const std::string& filepath) override;
  // In single-file mode, records the bytes written since the begin as the slice's size.
  void stop_logfile() override;

  // Builds a section from the members of a start request (sectionid mandatory), keeps
  // it last among the sections and returns it; sets no parent and starts nothing.
  std::shared_ptr<ScriptSection> add_scriptsection(const Mapping& kwargs);
  // The first section whose name equals id, or nullptr.
  ScriptSection* get_scriptsection(const Value& id) const;
  // True when there is no section or the last one is stopped.
  bool is_last_scriptsection_closed() const;
  // The first handler section of that kind with that name, or nullptr; only
  // "caseresultHandler" has a list here. Traced.
  virtual OstrelNode* get_infrahandler(Name tag, const Value& name) const;

  InitInfo& initinfo() const { return *node<InitInfo>(field::initinfo); }
  RunInfo& runinfo() const { return *record<RunInfo>(field::runinfo); }
  Result& result() const { return *node<Result>(field::result); }
  const List& sections() const { return get(field::sections).as_list(); }
  // The id: the "name" attribute of the id record.
  const Value& id_value() const;

  // Read-only accessors of the init information, also readable as fields.
  const Value& name() const { return initinfo().get(field::name); }
  const Value& description() const { return initinfo().get(field::description); }
  const Value& path() const { return initinfo().node<XRef>(field::xref)->get(field::file); }
  const Value& module() const;

  // Set by the holder that keeps this result at position seq of its list.
  void set_holder(ResultHolder* holder, uint64_t seq) {
    holder_ = holder;
    seq_ = seq;
  }
  ResultHolder* holder() const { return holder_; }
  uint64_t holder_seq() const { return seq_; }

 protected:
  // Sets the id record: the "name" attribute, idtypechoice and idtypevalue.
  void set_id(const Value& id, const char* idtypechoice);
  const Value* class_default(Name name) const override;
  // The first member of a handler list whose name equals name, or nil.
  Value find_handler(Name list, const Value& name) const;
  // The handler that lookup gives, traced by log_it as get_infrahandler(tag, name).
  OstrelNode* traced_handler_lookup(Name tag, const Value& name, const std::function<Value()>& lookup) const;

 private:
  void id_changed(const Id& id, const Value& old_id) override;

  ResultHolder* holder_ = nullptr;
  uint64_t seq_ = 0;
  FirstMatchIndex sections_index_;  // sections by name
};

}  // namespace ostrel

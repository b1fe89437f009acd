// Steps and what every holder of steps shares: ScriptStep (a numbered, named action of
// a test script; steps nest without limit) and StepHolder (the `scriptsteps` list with
// its add and get operations). Elements are used from one thread; holders own their steps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/testscript/first_match_index.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class ScriptStep;

// A holder of steps: sections, shared subsections and steps. The holder keeps its
// steps in its field `scriptsteps`, which only add_scriptstep may append to.
class StepHolder {
 public:
  // Builds a step from the named arguments (`index` is required), appends it to
  // `scriptsteps` and returns it; on an error the holder is unchanged.
  std::shared_ptr<ScriptStep> add_scriptstep(const Mapping& kwargs);
  // The first direct step whose id equals tsid, or nullptr; nested steps are not searched.
  ScriptStep* get_scriptstep(const Value& tsid) const;

 protected:
  explicit StepHolder(OstrelNode& self) : self_(self) {}
  ~StepHolder() = default;

 private:
  OstrelNode& self_;
  std::unique_ptr<FirstMatchIndex> index_;  // made with the first step
};

class ScriptStep : public OstrelNode, public StepHolder {
 public:
  static constexpr std::array<std::string_view, 1> valid_section_tags{"step"};

  // The tag is always "step"; the argument only sets the initial name.
  explicit ScriptStep(const std::string& tag = "step");
  // Frees nested steps without recursing, however deep they go.
  ~ScriptStep() override;

  // Applies the arguments it knows; a failing sub-record keeps what was applied before.
  void set_args(const Mapping& kwargs);
  // Writes the step and its nested steps without recursing.
  void generate_dom(XmlNode parent) const override;

  const List& scriptsteps() const { return get(field::scriptsteps).as_list(); }

 private:
  friend class StepHolder;
  IndexSlot id_slot_{this};
};

}  // namespace ostrel

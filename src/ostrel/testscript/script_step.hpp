// Steps and what every holder of steps shares: ScriptStep (a numbered, named action of
// a test script; steps nest without limit), StepHolder (the `scriptsteps` list with its
// add and get operations) and FirstMatchIndex (the id lookups of sections, subsections
// and steps). Elements are used from one thread; holders own their steps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class FirstMatchIndex;

// The place of one element in a FirstMatchIndex, with the key it is found under. The
// element owns its slot and calls set_key whenever that key may have changed.
class IndexSlot {
 public:
  explicit IndexSlot(OstrelNode* owner) : owner_(owner) {}
  IndexSlot(const IndexSlot&) = delete;
  IndexSlot& operator=(const IndexSlot&) = delete;
  ~IndexSlot();

  const Value& key() const { return key_; }
  // Moves the element to key within its index (if it is in one).
  void set_key(const Value& key);

 private:
  friend class FirstMatchIndex;
  OstrelNode* owner_;
  Value key_;
  FirstMatchIndex* index_ = nullptr;
  uint32_t pos_ = 0;
};

// Finds the first element, in the order of adding, whose key equals a value by plain
// equality, in constant time for text keys (other keys are rare and scanned). Elements
// are only appended; each is in at most one index. Either may be destroyed first.
class FirstMatchIndex {
 public:
  FirstMatchIndex() = default;
  FirstMatchIndex(const FirstMatchIndex&) = delete;
  FirstMatchIndex& operator=(const FirstMatchIndex&) = delete;
  ~FirstMatchIndex();

  // Appends the slot's element under its current key; the slot must be in no index.
  void add(IndexSlot& slot);
  // The first element under key, or nullptr.
  OstrelNode* find(const Value& key) const;

 private:
  friend class IndexSlot;
  struct Positions {
    uint32_t first;
    std::vector<uint32_t> rest;  // ascending; empty unless ids repeat
  };
  void insert(uint32_t pos, const Value& key);
  void remove(uint32_t pos, const Value& key);

  std::unordered_map<std::string, Positions> text_;
  std::vector<uint32_t> other_;  // positions of elements whose key is not a text, ascending
  std::vector<IndexSlot*> slots_;
};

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

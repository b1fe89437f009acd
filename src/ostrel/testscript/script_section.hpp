// A section of a test script, testcase or subtest: setup, cleanup, a custom section or
// one of the four common sections, which alone hold shared subsections. The holder owns
// the section; the section owns its sub-records, checkpoints, subsections and steps.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/testscript/shared_sub_section.hpp"

namespace ostrel {

class ScriptSection : public OstrelNode, public StepHolder {
 public:
  static constexpr std::array<std::string_view, 4> common_section_tags{
      section_tag::kCommonSetup, section_tag::kCommonVerify, section_tag::kCommonCleanup, section_tag::kCommonModify};
  static constexpr std::array<std::string_view, 7> valid_section_tags{
      "setup", "cleanup", "section", section_tag::kCommonSetup, section_tag::kCommonVerify, section_tag::kCommonCleanup,
      section_tag::kCommonModify};
  // What the XML writes, in order; `description` is the read-only property.
  static const std::vector<Name> children;

  static bool is_common_section_tag(std::string_view tag);

  // Known section tags are kept, any other becomes "section"; name is the given tag.
  explicit ScriptSection(const std::string& tag = "section");

  // Checks the whole update first; a failing sub-record keeps what was applied before.
  void set_args(const Mapping& kwargs);

  // Builds a subsection named by `name` (required), updates it from all the arguments,
  // appends it and returns it; on an error the section is unchanged.
  std::shared_ptr<SharedSubSection> add_sharedsubsection(const Mapping& kwargs);
  // The first subsection whose identifier record is named tcid, or nullptr.
  SharedSubSection* get_sharedsubsection(const Value& tcid) const;
  // True without subsections, else whether the last one is stopped.
  bool is_last_sharedsubsection_closed() const;

  // "ScriptSection(tag='<tag>', name='<name>')".
  std::string str() const override;
  // The entry `description` of `extra`; "" when there is none.
  Value description() const;
  // The cross reference's file.
  Value path() const;
  // The entry `module` of `extra`; "" when there is none.
  Value module() const;

  const List& sharedsubsections() const { return get(field::sharedsubsections).as_list(); }
  const List& scriptsteps() const { return get(field::scriptsteps).as_list(); }

  // The section under its `name`, for holders that look sections up by name; kept up
  // to date when an update renames the section.
  IndexSlot& name_slot() { return name_slot_; }

 protected:
  const std::vector<Name>* children_list() const override { return &children; }
  // `description` reads through the field lookup as a property.
  const Value* class_default(Name name) const override;

 private:
  IndexSlot name_slot_{this};
  FirstMatchIndex subsection_index_;
};

}  // namespace ostrel

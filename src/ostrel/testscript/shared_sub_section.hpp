// A shared subsection: one named subsection of a common section, with its steps.
// Made by ScriptSection::add_sharedsubsection, which owns it and finds it again by the
// `name` attribute of its identifier record.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ostrel/testscript/script_step.hpp"
#include "ostrel/testscript/section_tags.hpp"

namespace ostrel {

class ScriptSection;

class SharedSubSection : public OstrelNode, public StepHolder {
 public:
  // The tags of the sections under which a subsection may be opened.
  static constexpr std::array<std::string_view, 4> valid_parents{
      section_tag::kCommonSetup, section_tag::kCommonModify, section_tag::kCommonVerify, section_tag::kCommonCleanup};

  // The tag is stored as given.
  explicit SharedSubSection(const std::string& tag = "subSection");

  // Checks the whole update first; a failing sub-record keeps what was applied before.
  void set_args(const Mapping& kwargs);

  // "SubSection(id='<id name>', name='<name>')".
  std::string str() const override;
  // The cross reference's file.
  Value path() const;
  // The entry `module` of `extra`; "" when there is none.
  Value module() const;
  // The `name` attribute of the identifier record (nil when it has none).
  Value id_name() const;

  const List& scriptsteps() const { return get(field::scriptsteps).as_list(); }

 private:
  friend class ScriptSection;
  IndexSlot id_slot_{this};
};

}  // namespace ostrel

// Small records of a run that other elements hold: cross references, checkpoints,
// images, error records and pauses. Constructors store their named arguments
// unchecked; set_args checks its rule list first and stores nothing when it fails.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// A cross reference to a source location: `file` and `line`.
class XRef : public OstrelNode {
 public:
  static constexpr const char* kTag = "xref";

  // Named arguments: file, line, and tag (text) in place of the positional one.
  XRef();
  explicit XRef(const Mapping& kwargs);
  explicit XRef(Name tag, const Mapping& kwargs = {});

  // file (text), line (integer), both optional; an empty file or a zero line is not
  // stored, so a call never empties a field.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);
};

// A named check of a script section and its result, as the client sent it.
class Checkpoint : public OstrelNode {
 public:
  explicit Checkpoint(const Mapping& kwargs = {});
  // name, result: optional texts.
  void set_args(const Mapping& kwargs);
};

// A software image that a simulator runs: `name` and `directory`.
class Image : public OstrelNode {
 public:
  explicit Image(const Mapping& kwargs = {});
  // name: mandatory text; directory: optional text.
  void set_args(const Mapping& kwargs);
};

// An error record: its cause ("script", "device" or "info") and the slice of the log
// file that holds it, written as <error><info .../></error>.
class ErrorType : public OstrelNode {
 public:
  explicit ErrorType(const Mapping& kwargs = {});
  // cause: mandatory, one of `_cause_options`; directory: optional text.
  void set_args(const Mapping& kwargs);
  void generate_dom(XmlNode parent) const override;

 protected:
  const Value* class_default(Name name) const override;
  const std::vector<Name>* children_list() const override;
};

// A pause of the run: condition, pause file, start and stop times. The first set_args
// starts it; stop (by the holding run information) ends it.
class Pause : public OstrelNode {
 public:
  explicit Pause(const Mapping& kwargs = {});
  // condition, pausefile: optional texts; then starts the pause unless it is started.
  void set_args(const Mapping& kwargs);
};

}  // namespace ostrel

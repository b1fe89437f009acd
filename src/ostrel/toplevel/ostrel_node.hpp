// The base class of every report element: tag, XML attributes, an ordered table of own
// fields, parent link, start and stop bookkeeping, the log-file slice and the generic
// XML rule. Elements are owned by their holder through NodePtr; the parent link owns
// nothing. Elements are used from one thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/core/field_table.hpp"
#include "ostrel/core/name.hpp"
#include "ostrel/core/value.hpp"
#include "ostrel/core/xml_tree.hpp"
#include "ostrel/toplevel/field_names.hpp"
#include "ostrel/toplevel/logging_mode.hpp"

namespace ostrel {

class OstrelNode : public ValueElement {
 public:
  OstrelNode() = default;
  explicit OstrelNode(Name tag) : tag_(tag) {}
  OstrelNode(const OstrelNode&) = delete;
  OstrelNode& operator=(const OstrelNode&) = delete;
  virtual ~OstrelNode() = default;

  // --- Fields ---------------------------------------------------------------------
  // The field's value (own, else class default), or nullptr when the element has none.
  const Value* find(Name name) const;
  Value* find_own(Name name);
  bool has(Name name) const { return find(name) != nullptr; }
  // The field's value; throws AttributeError when the element has no such field.
  const Value& get(Name name) const;
  // An own field, for changing in place; throws AttributeError when it is not own.
  Value& get_own(Name name);
  // Sets an own field: a new one goes after the fields already set.
  void set(Name name, Value value);
  // Makes room for n own fields in all: constructors that know how many they set call it.
  void reserve_fields(size_t n) { fields_.reserve(n); }
  // The own fields in order; walk them as (name, value) pairs.
  const FieldTable& own_fields() const { return fields_; }
  // The element held by a field, cast to T; nullptr when the field holds none. Through a
  // const element it may be a shared record (below), for reading only; through a non-const
  // element it is the element's own (see record).
  template <class T>
  T* node(Name name) const {
    const Value* v = find(name);
    return v ? v->node_as<T>() : nullptr;
  }
  template <class T>
  T* node(Name name) {
    return record<T>(name);
  }

  // --- Shared records ----------------------------------------------------------------
  // Most elements never change some of their sub-records (cross reference, run information,
  // ...). Such a field starts with T's shared default, one frozen T for the whole process,
  // and gets an own T the first time it is reached for changing (record, or node through a
  // non-const element). Changing a shared default in place throws std::logic_error.
  template <class T>
  void set_shared_record(Name name) {
    set(name, shared_default<T>());
  }
  // The field's element cast to T, for changing: a shared default in an own field is
  // replaced by a new record of its class first. Callable from const accessors: the
  // element's own table takes the new record in place.
  template <class T>
  T* record(Name name) const {
    const Value* v = own_record(name);
    return v ? v->node_as<T>() : nullptr;
  }
  // True for a shared default record.
  bool is_shared_default() const { return frozen_; }

  // --- Bookkeeping -----------------------------------------------------------------
  Name get_tag() const { return tag_; }
  void set_tag(Name tag) {
    check_mutable();
    tag_ = tag;
  }
  // The attribute mapping itself (nullptr when the element has none).
  const Mapping* get_attrs() const { return has_attrs_ ? &attrs_ : nullptr; }
  Mapping* get_attrs() { return has_attrs_ ? &attrs_ : nullptr; }
  // The attribute mapping, made empty first when the element has none.
  Mapping& attrs();
  void set_attrs(Mapping attrs) {
    check_mutable();
    attrs_ = std::move(attrs);
    has_attrs_ = true;
  }

  // Field names that the XML rule writes, in order.
  std::vector<Name> get_children() const;
  void set_parent(OstrelNode* parent) {
    check_mutable();
    parent_ = parent;
  }
  OstrelNode* get_parent() const { return parent_; }

  // --- XML -------------------------------------------------------------------------
  Mapping get_unicode_attrs() const;
  virtual void generate_dom(XmlNode parent) const;
  XmlNode generate_simple_elt_dom(XmlNode parent, Name child) const;
  // The text that the XML rule writes for a plain value v: as one of this element's fields
  // (field_text) and as an attribute (attr_text).
  std::string field_text(const Value& v) const;
  static std::string attr_text(const Value& v);

  // --- Names and text form ---------------------------------------------------------
  // The class name without namespace ("JobRun").
  std::string _get_type_as_str() const override;
  std::string ctx_name() const { return _get_type_as_str(); }
  std::string str() const override { return _get_type_as_str(); }

  // --- Life cycle ------------------------------------------------------------------
  virtual void start();
  virtual void stop();
  bool isstarted() const { return isstarted_; }
  bool isstopped() const { return isstopped_; }

  // --- Logging ---------------------------------------------------------------------
  virtual LoggingMode get_logging_mode() const;
  virtual void start_logfile(const std::string& filepath);
  virtual void stop_logfile();
  // The element's log-file slice: its `logfile`, else its init information's.
  OstrelNode* get_logfile() const;
  std::string get_logfilepath() const;

  // Stores each named argument that is present, under the field of that name.
  void store_present(const Mapping& kwargs, std::initializer_list<Name> names);

  // Earlier start time first; throws TypeError when either start time is missing.
  bool less_than(const OstrelNode& other) const;

  static constexpr const char* kDateFormat = "%Y-%m-%dT%H:%M:%S";

 protected:
  // Throws std::logic_error when this element is a shared default.
  void check_mutable() const {
    if (frozen_) refuse_change();
  }

  // A class default of a derived class; override and fall back to the base.
  virtual const Value* class_default(Name name) const;
  // A fixed list of the fields that the XML rule writes, or nullptr for all own fields.
  virtual const std::vector<Name>* children_list() const { return nullptr; }

 private:
  template <class T>
  static const NodePtr& shared_default() {
    static const NodePtr& made = share(std::make_shared<T>(), [] { return NodePtr(std::make_shared<T>()); });
    return made;
  }
  // Freezes record as the shared default that make renews; the result lives to the end.
  static const NodePtr& share(NodePtr record, NodePtr (*make)());
  // The field's value (own, else class default), an own shared default renewed first.
  const Value* own_record(Name name) const;
  [[noreturn]] void refuse_change() const;

  Name tag_{"notag"};
  bool isstarted_ = false;
  bool isstopped_ = false;
  bool frozen_ = false;  // a shared default
  bool has_attrs_ = false;
  Mapping attrs_;
  OstrelNode* parent_ = nullptr;
  FieldTable fields_;
};

}  // namespace ostrel

// Context kinds and context operands of the server's context logic. A CtxKind names an
// element class: ranks compare exact classes, dispatch and leaf tests accept derived ones.
// A CtxRef is what a refused request passes about a context: none, a kind or an element.
// Kinds are static and live until the process ends; CtxRefs are small values.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class CtxKind {
 public:
  // The one kind of element class T.
  template <class T>
  static const CtxKind& of() {
    static const CtxKind kind(typeid(T), [](const OstrelNode& n) { return dynamic_cast<const T*>(&n) != nullptr; });
    return kind;
  }

  // The bare class name ("CaseResult").
  const std::string& name() const { return name_; }
  const std::type_info& type() const { return *type_; }
  // True when n is of exactly this class.
  bool is_exact(const OstrelNode& n) const { return typeid(n) == *type_; }
  // True when n is of this class or of one derived from it.
  bool holds(const OstrelNode& n) const { return holds_(n); }

  friend bool operator==(const CtxKind& a, const CtxKind& b) { return *a.type_ == *b.type_; }

 private:
  CtxKind(const std::type_info& type, bool (*holds)(const OstrelNode&));

  const std::type_info* type_;
  bool (*holds_)(const OstrelNode&);
  std::string name_;
};

class CtxRef {
 public:
  CtxRef() = default;
  CtxRef(std::nullptr_t) {}
  CtxRef(const CtxKind& kind) : kind_(&kind) {}
  // A null element gives none.
  CtxRef(NodePtr element) : element_(std::move(element)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<OstrelNode, T>>>
  CtxRef(std::shared_ptr<T> element) : element_(std::move(element)) {}

  bool is_none() const { return !kind_ && !element_; }
  const CtxKind* kind() const { return kind_; }
  const NodePtr& element() const { return element_; }
  // The exact class that ranks compare: the kind itself, or the element's own class.
  const std::type_info* exact_type() const;

  // As messages write it: a kind by its name, an element by its text form, none as "None".
  std::string text() const;

 private:
  const CtxKind* kind_ = nullptr;
  NodePtr element_;
};

}  // namespace ostrel

/*
 * Supplies a context operand's class and text, with a kind taking precedence over an element.
 */
#include "ostrel/server/context_kind.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

CtxKind::CtxKind(const std::type_info& type, bool (*holds)(const OstrelNode&))
    : type_(&type), holds_(holds), name_(bare_class_name(type)) {}

const std::type_info* CtxRef::exact_type() const {
  if (kind_) return &kind_->type();
  if (element_) {
    const OstrelNode& node = *element_;
    // typeid on a reference to a polymorphic object gives its run-time class, so a derived element
    // reports its own class.
    return &typeid(node);
  }
  return nullptr;
}

std::string CtxRef::text() const {
  if (kind_) return kind_->name();
  if (element_) return element_->str();
  return "None";
}

}  // namespace ostrel

#include "ostrel/server/context_kind.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace ostrel {

namespace {

std::string bare_class_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

CtxKind::CtxKind(const std::type_info& type, bool (*holds)(const OstrelNode&))
    : type_(&type), holds_(holds), name_(bare_class_name(type)) {}

const std::type_info* CtxRef::exact_type() const {
  if (kind_) return &kind_->type();
  if (element_) {
    const OstrelNode& node = *element_;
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

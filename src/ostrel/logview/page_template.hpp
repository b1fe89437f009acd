// The log-view page template "log_view_template.html" and its rendering with mustache,
// HTML escaping on. The template is read from its folder on every call, nothing is
// cached. Elements in the values reach the template as objects of their fields (the
// element's tag, attributes and own fields, element fields down to a fixed depth; lists
// of elements are left out), dates and durations as their texts, nil as false.
#pragma once

#include <string>

#include "ostrel/core/error.hpp"
#include "ostrel/core/value.hpp"

namespace ostrel {

class TemplateNotFound : public PlainError {
 public:
  using PlainError::PlainError;
  std::string type_name() const override { return "TemplateNotFound"; }
};

class TemplateSyntaxError : public PlainError {
 public:
  using PlainError::PlainError;
  std::string type_name() const override { return "TemplateSyntaxError"; }
};

inline constexpr const char* kLogViewTemplate = "log_view_template.html";

// The folder that holds the page template: OSTREL_LOGVIEW_TEMPLATES when set, else the
// folder "ostrel/logview/templates" beside the library that holds this code.
std::string log_view_template_folder();

// The page template rendered with values as its top-level variables. Throws
// TemplateNotFound when the template cannot be read, TemplateSyntaxError when it cannot
// be parsed or rendered.
std::string render_log_view(const Mapping& values);

}  // namespace ostrel

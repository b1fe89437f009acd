// The log-view page template "log_view_template.html" and its rendering with mustache,
// values escaped as HTML text (append_html_text, tab and line feed kept). The template is
// read from its folder on every load, nothing is cached.
// Elements in the values reach the template as objects of their fields (the element's
// tag, attributes and own fields, element fields down to a fixed depth; lists of elements
// are left out), dates and durations as their texts, nil as false.
#pragma once

#include <memory>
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

// The text that a template variable shows for v: texts as they are, numbers, dates and
// durations as their texts, anything else as nothing. Not escaped.
std::string template_text(const Value& v);

// The page template, read and parsed. A template that holds the tag {{{testscripts}}} at
// its top level (inside no section and no comment) leaves the HTML of the test scripts to
// the caller, who writes it between the two parts; any other template is rendered whole.
class LogViewTemplate {
 public:
  // Reads the template from log_view_template_folder(). Throws TemplateNotFound when it is
  // missing, OSError when it cannot be opened or read, TemplateSyntaxError when it cannot be
  // parsed.
  LogViewTemplate();
  ~LogViewTemplate();
  LogViewTemplate(const LogViewTemplate&) = delete;
  LogViewTemplate& operator=(const LogViewTemplate&) = delete;

  bool leaves_scripts_to_caller() const;

  // The template (with a scripts tag: its part before that tag) rendered with values as
  // its top-level variables, appended to out. Throws TemplateSyntaxError.
  void render(const Mapping& values, std::string& out);
  // The part after the scripts tag, rendered likewise. Only when leaves_scripts_to_caller().
  void render_after_scripts(const Mapping& values, std::string& out);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ostrel

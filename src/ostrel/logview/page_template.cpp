#include "ostrel/logview/page_template.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <kainjow/mustache.hpp>
#include <optional>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/html_text.hpp"
#include "ostrel/core/regular_file.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"
#include "ostrel/toplevel/plain_list.hpp"

namespace ostrel {

namespace mst = kainjow::mustache;

namespace {

// How many levels of elements an element handed to the template shows: its own fields,
// those of its element fields, and theirs.
constexpr int kElementLevels = 3;

// Where a template leaves the test scripts to the page writer.
constexpr std::string_view kScriptsTag = "{{{testscripts}}}";

std::optional<mst::data> scalar_data(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: return mst::data(false);
    case Value::Kind::Bool: return mst::data(v.as_bool());
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::Text:
    case Value::Kind::DateTime:
    case Value::Kind::Duration: return mst::data(template_text(v));
    default: return std::nullopt;
  }
}

// A mapping's scalar members; containers in it are left out.
mst::data flat_object(const Mapping& m) {
  mst::data obj(mst::data::type::object);
  for (const auto& [key, value] : m)
    if (auto d = scalar_data(value)) obj[key] = std::move(*d);
  return obj;
}

mst::data element_data(const OstrelNode& e, int levels);

std::optional<mst::data> field_data(const Value& v, int levels) {
  if (auto d = scalar_data(v)) return d;
  if (v.is_map()) return flat_object(v.as_map());
  if (const auto* texts = v.node_as<PlainList>()) {
    mst::data list(mst::data::type::list);
    for (const std::string& item : texts->items) list.push_back(mst::data(item));
    return list;
  }
  if (v.is_node() && levels > 1) return element_data(*v.as_node(), levels - 1);
  return std::nullopt;
}

mst::data element_data(const OstrelNode& e, int levels) {
  mst::data obj(mst::data::type::object);
  obj["tag"] = mst::data(e.get_tag().str());
  if (const Mapping* attrs = e.get_attrs()) obj["attrs"] = flat_object(*attrs);
  for (const auto& [name, value] : e.own_fields())
    if (auto d = field_data(value, levels)) obj[name.str()] = std::move(*d);
  return obj;
}

// The page values: mappings and lists whole, elements as element_data.
mst::data page_data(const Value& v) {
  if (auto d = scalar_data(v)) return std::move(*d);
  if (v.is_node()) return element_data(*v.as_node(), kElementLevels);
  if (v.is_list()) {
    mst::data list(mst::data::type::list);
    for (const Value& item : v.as_list()) list.push_back(page_data(item));
    return list;
  }
  if (v.is_map()) {
    mst::data obj(mst::data::type::object);
    for (const auto& [key, value] : v.as_map()) obj[key] = page_data(value);
    return obj;
  }
  return mst::data(false);
}

// Where the template leaves the test scripts to the caller: its first scripts tag at the top
// level, in no section and no comment, as the engine reads the template; npos when it has
// none or cannot be read.
size_t scripts_tag_at(const std::string& text) {
  mst::context<std::string> values;
  mst::context_internal<std::string> context{values};
  mst::component<std::string> root;
  std::string error;
  mst::parser<std::string> parse{text, context, root, error};
  if (!error.empty()) return std::string::npos;
  for (const mst::component<std::string>& part : root.children)
    if (part.tag.type == mst::tag_type::unescaped_variable &&
        text.compare(part.position, kScriptsTag.size(), kScriptsTag) == 0)
      return part.position;
  return std::string::npos;
}

// An open descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }

  int get() const { return fd_; }

 private:
  int fd_;
};

// TemplateNotFound when no file is there; OSError with the system's reason when the one
// there cannot be opened or read (no access, a folder, not a regular file).
std::string read_template(const std::string& path) {
  const int fd = open_regular_file(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw TemplateNotFound(quote(path));
    throw os_error(errno, path);
  }
  const Descriptor file(fd);
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_error(errno, path);
    if (n == 0) return text;
    text.append(chunk, size_t(n));
  }
}

}  // namespace

struct LogViewTemplate::Parts {
  std::string path;
  std::optional<mst::mustache> before;  // the whole template when it has no scripts tag
  std::optional<mst::mustache> after;

  void parse(std::optional<mst::mustache>& part, const std::string& text) {
    part.emplace(text);
    if (!part->is_valid()) throw TemplateSyntaxError(path + ": " + part->error_message());
    part->set_custom_escape([](const std::string& value) {
      std::string html;
      append_html_text(html, value, TabAndLineFeed::Keep);
      return html;
    });
  }

  void render(mst::mustache& part, const Mapping& values, std::string& out) {
    part.render(page_data(values), [&out](const std::string& piece) { out += piece; });
    if (!part.is_valid()) throw TemplateSyntaxError(path + ": " + part.error_message());
  }
};

std::string log_view_template_folder() {
  if (const char* folder = std::getenv("OSTREL_LOGVIEW_TEMPLATES"); folder && *folder) return folder;
  Dl_info info{};
  std::string library =
      dladdr(reinterpret_cast<void*>(&log_view_template_folder), &info) && info.dli_fname ? info.dli_fname : "";
  const size_t slash = library.rfind('/');
  return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/ostrel/logview/templates";
}

std::string template_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return std::to_string(v.as_int());
    case Value::Kind::Float: return format_float(v.as_float());
    case Value::Kind::Text: return v.as_text();
    case Value::Kind::DateTime: return datetime_text(v.as_datetime());
    case Value::Kind::Duration: return duration_text(v.as_duration());
    default: return "";
  }
}

LogViewTemplate::LogViewTemplate() : parts_(std::make_unique<Parts>()) {
  parts_->path = log_view_template_folder() + "/" + kLogViewTemplate;
  const std::string text = read_template(parts_->path);
  const size_t tag = scripts_tag_at(text);
  if (tag == std::string::npos) {
    parts_->parse(parts_->before, text);
    return;
  }
  parts_->parse(parts_->before, text.substr(0, tag));
  parts_->parse(parts_->after, text.substr(tag + kScriptsTag.size()));
}

LogViewTemplate::~LogViewTemplate() = default;

bool LogViewTemplate::leaves_scripts_to_caller() const { return parts_->after.has_value(); }

void LogViewTemplate::render(const Mapping& values, std::string& out) { parts_->render(*parts_->before, values, out); }

void LogViewTemplate::render_after_scripts(const Mapping& values, std::string& out) {
  parts_->render(*parts_->after, values, out);
}

}  // namespace ostrel

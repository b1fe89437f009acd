#include "ostrel/logview/page_template.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <optional>
#include <sstream>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"
#include "ostrel/toplevel/plain_list.hpp"

namespace ostrel {

namespace mst = kainjow::mustache;

namespace {

// How many levels of elements an element handed to the template shows: its own fields,
// those of its element fields, and theirs.
constexpr int kElementLevels = 3;

std::optional<mst::data> scalar_data(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: return mst::data(false);
    case Value::Kind::Bool: return mst::data(v.as_bool());
    case Value::Kind::Int: return mst::data(std::to_string(v.as_int()));
    case Value::Kind::Float: return mst::data(format_float(v.as_float()));
    case Value::Kind::Text: return mst::data(v.as_text());
    case Value::Kind::DateTime: return mst::data(datetime_text(v.as_datetime()));
    case Value::Kind::Duration: return mst::data(duration_text(v.as_duration()));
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

std::string read_template(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) throw TemplateNotFound(quote(path));
  return text.str();
}

}  // namespace

std::string log_view_template_folder() {
  if (const char* folder = std::getenv("OSTREL_LOGVIEW_TEMPLATES"); folder && *folder) return folder;
  Dl_info info{};
  std::string library =
      dladdr(reinterpret_cast<void*>(&log_view_template_folder), &info) && info.dli_fname ? info.dli_fname : "";
  const size_t slash = library.rfind('/');
  return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/ostrel/logview/templates";
}

std::string render_log_view(const Mapping& values) {
  const std::string path = log_view_template_folder() + "/" + kLogViewTemplate;
  mst::mustache page(read_template(path));
  if (!page.is_valid()) throw TemplateSyntaxError(path + ": " + page.error_message());
  std::string html = page.render(page_data(values));
  if (!page.is_valid()) throw TemplateSyntaxError(path + ": " + page.error_message());
  return html;
}

}  // namespace ostrel

#include "ostrel/toplevel/ostrel_node.hpp"

#include <mutex>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel {

namespace value_detail {
const ValueElement& element_of(const OstrelNode& node) { return node; }
}  // namespace value_detail

namespace {
const Name kBegin{"begin"};
const Name kSize{"size"};
}  // namespace

std::string OstrelNode::field_text(const Value& v) const {
  switch (v.kind()) {
    case Value::Kind::Nil: return "";
    case Value::Kind::Bool: return v.as_bool() ? "1" : "0";
    case Value::Kind::Text: return v.as_text();
    case Value::Kind::DateTime: {
      const Value* f = find(field::date_format);
      return format_datetime(v.as_datetime(), f && f->is_text() ? f->as_text() : kDateFormat);
    }
    case Value::Kind::Duration: return format_timedelta(v.as_duration());
    default: return plain_text(v);
  }
}

std::string OstrelNode::attr_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: return v.as_text();
    case Value::Kind::DateTime: return format_datetime(v.as_datetime(), kDateFormat);
    case Value::Kind::Duration: return format_timedelta(v.as_duration());
    default: return plain_text(v);
  }
}

const Value* OstrelNode::class_default(Name name) const {
  static const Value date_format{kDateFormat};
  static const Value no_value{"NA"};
  static const Value no_tag{"notag"};
  if (name == field::date_format) return &date_format;
  if (name.is("NO_VALUE")) return &no_value;
  if (name.is("NO_TAG")) return &no_tag;
  return nullptr;
}

const Value* OstrelNode::find(Name name) const {
  if (const Value* v = fields_.find(name)) return v;
  return class_default(name);
}

Value* OstrelNode::find_own(Name name) {
  check_mutable();
  return fields_.find(name);
}

const Value& OstrelNode::get(Name name) const {
  if (const Value* v = find(name)) return *v;
  throw no_attribute(_get_type_as_str(), name.str());
}

Value& OstrelNode::get_own(Name name) {
  if (Value* v = find_own(name)) return *v;
  throw no_attribute(_get_type_as_str(), name.str());
}

void OstrelNode::set(Name name, Value value) {
  check_mutable();
  fields_.set(name, std::move(value));
}

Mapping& OstrelNode::attrs() {
  check_mutable();
  has_attrs_ = true;
  return attrs_;
}

std::vector<Name> OstrelNode::get_children() const {
  if (const auto* list = children_list()) return *list;
  std::vector<Name> names;
  names.reserve(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) names.push_back(fields_.name_at(i));
  return names;
}

Mapping OstrelNode::get_unicode_attrs() const {
  Mapping out;
  out.reserve(attrs_.size());
  for (const auto& [k, v] : attrs_) out.set(k, attr_text(v));
  return out;
}

void OstrelNode::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  for (const auto& [k, v] : get_unicode_attrs()) node.set_attr(k, v.as_text());
  for (Name name : get_children()) {
    const Value& v = get(name);
    if (v.is_nil()) continue;
    if (v.is_node()) {
      v.as_node()->generate_dom(node);
    } else if (v.is_list()) {
      for (const Value& member : v.as_list()) {
        if (member.is_node()) {
          member.as_node()->generate_dom(node);
        } else if (member.is_text()) {
          generate_simple_elt_dom(node, member.as_text());
        } else {
          throw TypeError("cannot write a list member of kind " + std::string(kind_name(member)));
        }
      }
    } else {
      generate_simple_elt_dom(node, name);
    }
  }
}

XmlNode OstrelNode::generate_simple_elt_dom(XmlNode parent, Name child) const {
  std::string text = field_text(get(child));
  XmlNode node = parent.add_child(child);
  node.set_text(text);
  return node;
}

namespace {
// The shared defaults with what makes a new record of each one's class.
std::unordered_map<const OstrelNode*, NodePtr (*)()>& renewals() {
  static auto* table = new std::unordered_map<const OstrelNode*, NodePtr (*)()>;
  return *table;
}
std::mutex renewals_mutex;
}  // namespace

const NodePtr& OstrelNode::share(NodePtr record, NodePtr (*make)()) {
  record->frozen_ = true;
  std::lock_guard lock(renewals_mutex);
  renewals().emplace(record.get(), make);
  return *new NodePtr(std::move(record));
}

const Value* OstrelNode::own_record(Name name) const {
  Value* v = const_cast<OstrelNode*>(this)->fields_.find(name);
  if (!v) return class_default(name);
  if (v->is_node() && v->as_node()->frozen_) {
    check_mutable();
    NodePtr (*make)() = nullptr;
    {
      std::lock_guard lock(renewals_mutex);
      make = renewals().at(v->as_node().get());
    }
    *v = make();
  }
  return v;
}

void OstrelNode::refuse_change() const {
  throw std::logic_error("the shared default " + _get_type_as_str() + " cannot be changed in place");
}

std::string OstrelNode::_get_type_as_str() const { return bare_class_name(typeid(*this)); }

void OstrelNode::start() {
  check_mutable();
  if (has(field::starttime)) set(field::starttime, truncate_to_second(now_local()));
  isstarted_ = true;
}

void OstrelNode::stop() {
  check_mutable();
  // A stopped element rarely gets new fields: its table keeps no spare room.
  fields_.shrink_to_fit();
  if (has(field::stoptime)) {
    DateTime now = now_local();
    set(field::stoptime, now);
    if (has(field::runtime)) {
      const Value* start_time = find(field::starttime);
      if (!start_time || !start_time->is_datetime())
        throw TypeError("unsupported operand type(s) for -: 'datetime.datetime' and '" +
                        std::string(start_time ? kind_name(*start_time) : "NoneType") + "'");
      set(field::runtime, truncate_to_second(now) - truncate_to_second(start_time->as_datetime()));
    }
  }
  isstopped_ = true;
}

LoggingMode OstrelNode::get_logging_mode() const {
  for (const OstrelNode* n = this; n; n = n->get_parent())
    if (const Value* mode = n->find(field::logging)) return static_cast<LoggingMode>(mode->as_int());
  return LoggingMode::SingleFile;
}

OstrelNode* OstrelNode::get_logfile() const {
  if (const Value* lf = find(field::logfile)) return lf->node_as<OstrelNode>();
  if (const Value* info = find(field::initinfo)) {
    if (auto* n = info->node_as<OstrelNode>()) return n->node<OstrelNode>(field::logfile);
  }
  return nullptr;
}

std::string OstrelNode::get_logfilepath() const {
  OstrelNode* lf = get_logfile();
  if (!lf) return "";
  const Value* path = lf->find(field::filepath);
  return path && path->is_text() ? path->as_text() : "";
}

void OstrelNode::start_logfile(const std::string& filepath) {
  OstrelNode* lf = get_logfile();
  if (!lf) return;
  lf->set(field::filepath, filepath);
  int64_t begin = 0;
  try {
    begin = get_file_size(filepath);
  } catch (...) {
  }
  lf->attrs().set(kBegin.str(), begin);
}

void OstrelNode::stop_logfile() {
  OstrelNode* lf = get_logfile();
  if (!lf) return;
  int64_t size = -1;
  try {
    const Value* path = lf->find(field::filepath);
    size = get_file_size(path ? plain_text(*path) : "");
  } catch (...) {
  }
  const int64_t begin = required_slice_bound(lf->get_attrs(), kBegin.str(), TextBound::ReadAsInt);
  lf->attrs().set(kSize.str(), size - begin);
}

void OstrelNode::store_present(const Mapping& kwargs, std::initializer_list<Name> names) {
  for (Name name : names)
    if (const Value* v = kwargs.find(name.str())) set(name, *v);
}

bool OstrelNode::less_than(const OstrelNode& other) const {
  const Value* a = find(field::starttime);
  const Value* b = other.find(field::starttime);
  if (!a || !b || !a->is_datetime() || !b->is_datetime())
    throw TypeError("'<' not supported between start times of '" + _get_type_as_str() + "' and '" +
                    other._get_type_as_str() + "'");
  return a->as_datetime() < b->as_datetime();
}

}  // namespace ostrel

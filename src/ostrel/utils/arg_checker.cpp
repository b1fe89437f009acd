#include "ostrel/utils/arg_checker.hpp"

#include <algorithm>
#include <cctype>

#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

namespace {
bool is_mandatory(const Value& flag) {
  if (flag.is_text()) return flag.as_text() == "m" || flag.as_text() == "1";
  return flag == Value(1);
}

bool is_any(const Value& type) {
  if (!type.is_text()) return false;
  std::string t = type.as_text();
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t == "any" || t == "*";
}

bool passes(const Value& v, const Value& kind) {
  if (!kind.is_text()) return false;
  const std::string& k = kind.as_text();
  if (k == "str") return v.is_text();
  if (k == "int") return v.is_int() || v.is_bool();
  if (k == "bool") return v.is_bool();
  if (k == "float") return v.is_float();
  if (k == "list") return v.is_list();
  if (k == "dict") return v.is_map();
  return false;
}

std::string type_text(const Value& type) {
  if (!type.is_list()) return "<class '" + (type.is_text() ? type.as_text() : std::string("object")) + "'>";
  std::string out = "[";
  bool first = true;
  for (const Value& k : type.as_list()) {
    out += (first ? "" : ", ") + type_text(k);
    first = false;
  }
  return out + "]";
}

Texts texts_of(const Value& list) {
  Texts out;
  if (list.is_list())
    for (const Value& v : list.as_list()) out.push_back(v.is_text() ? v.as_text() : "");
  return out;
}

bool contains(const Texts& texts, const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
}  // namespace

std::string ArgChecker::kind_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: return "<class 'str'>";
    case Value::Kind::Int: return "<class 'int'>";
    case Value::Kind::Bool: return "<class 'bool'>";
    case Value::Kind::Float: return "<class 'float'>";
    case Value::Kind::List: return "<class 'list'>";
    case Value::Kind::Map: return "<class 'dict'>";
    case Value::Kind::Nil: return "<class 'NoneType'>";
    case Value::Kind::DateTime: return "<class 'xmlrpc.client.DateTime'>";
    case Value::Kind::Binary: return "<class 'xmlrpc.client.Binary'>";
    case Value::Kind::Duration: return "<class 'datetime.timedelta'>";
    case Value::Kind::Node: return "<class '" + v.as_node()->_get_type_as_str() + "'>";
  }
  return "<class 'object'>";
}

void ArgChecker::validate(const ArgRules& args_def, bool restrict, const Mapping& kwargs) {
  Texts accepted;
  for (const ArgRule& rule : args_def) {
    accepted.push_back(rule.name);
    const Value* v = kwargs.find(rule.name);
    if (!v) {
      if (is_mandatory(rule.mandatory)) throw MissingArgError(rule.name);
      continue;
    }
    if (v->is_nil() || is_any(rule.type)) continue;
    bool ok = false;
    if (rule.type.is_list()) {
      for (const Value& kind : rule.type.as_list())
        if ((ok = passes(*v, kind))) break;
    } else {
      ok = passes(*v, rule.type);
    }
    if (!ok) throw TypeMismatchError(type_text(rule.type), kind_text(*v), rule.name);
    if (v->is_map()) {
      if (!rule.valid_keys.is_nil()) {
        Texts valid = texts_of(rule.valid_keys);
        for (const auto& [key, member] : v->as_map())
          if (!contains(valid, key)) throw DictInvalidKeyError(key, rule.name, valid);
      }
      if (!rule.mand_keys.is_nil()) {
        Texts mand = texts_of(rule.mand_keys);
        for (const std::string& key : mand)
          if (!v->as_map().contains(key)) throw DictMissingMandatoryKeyError(key, rule.name, mand);
      }
    }
    if (v->is_text() && !rule.valid_keys.is_nil()) {
      Texts valid = texts_of(rule.valid_keys);
      if (!contains(valid, v->as_text())) throw StrInvalidOptionError(v->as_text(), rule.name, valid);
    }
  }
  if (restrict) {
    for (const auto& [name, member] : kwargs)
      if (!contains(accepted, name)) throw InvalidArgumentError(name, accepted);
  }
}

}  // namespace ostrel

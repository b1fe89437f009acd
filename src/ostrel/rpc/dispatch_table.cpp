/*
 * Turns the bytes of one XML-RPC request into the bytes of its answer. The body is parsed into
 * call_, the method is looked up in methods_, the parameter count is checked and the operation
 * runs; its result, or the fault for what was thrown, is appended to out. The constructor puts the
 * introspection methods into the same map, so they take the same path as registered ones.
 */
#include "ostrel/rpc/dispatch_table.hpp"

#include <stdexcept>

#include "ostrel/rpc/fault_info.hpp"

namespace ostrel::rpc {

namespace {

constexpr std::string_view kSystemPrefix = "system.";

std::string count_text(int n) {
  return std::to_string(n) + (n == 1 ? " positional argument" : " positional arguments");
}

// Both bounds are inclusive. With an arity of 1 to 2 and 3 given, the text ends "takes from 1 to 2
// positional arguments but 3 were given".
void check_arity(const Method& m, size_t given) {
  if (given >= size_t(m.arity.min) && given <= size_t(m.arity.max)) return;
  std::string takes = m.arity.min == m.arity.max
                          ? count_text(m.arity.min)
                          : "from " + std::to_string(m.arity.min) + " to " + count_text(m.arity.max);
  throw TypeError(m.name + "() takes " + takes + " but " + std::to_string(given) +
                  (given == 1 ? " was given" : " were given"));
}

}  // namespace

// The operations that capture this read methods_ when called, so they also see methods added
// later.
DispatchTable::DispatchTable() {
  add_system({"system.listMethods", 0,
              "system.listMethods() => ['add', 'subtract', 'multiple']\n\n"
              "Returns a list of the methods supported by the server.",
              [this](const List&) {
                List names;
                for (const auto& [name, method] : methods_) names.emplace_back(name);
                return Value(std::move(names));
              }});
  add_system({"system.methodHelp", 1,
              "system.methodHelp('add') => \"Adds two integers together\"\n\n"
              "Returns a string containing documentation for the specified method.",
              [this](const List& params) {
                // params[0] exists because call() has checked the arity of 1; an unknown name
                // gives an empty string, not a fault.
                const Method* m = find(params[0].as_text());
                return Value(m ? m->help : std::string());
              }});
  add_system({"system.methodSignature", 1,
              "system.methodSignature('add') => [double, int, int]\n\n"
              "Returns a list describing the signature of the method. In the\n"
              "above example, the add method takes two integers as arguments\n"
              "and returns a double result.\n\n"
              "This server does NOT support system.methodSignature.",
              [](const List&) { return Value("signatures not supported"); }});
}

// Goes around add(), which refuses the "system." prefix.
void DispatchTable::add_system(Method method) {
  std::string name = method.name;
  methods_.emplace(std::move(name), std::move(method));
}

void DispatchTable::add(Method method) {
  const std::string& name = method.name;
  if (name.empty() || name[0] == '_' || name.starts_with(kSystemPrefix) || !method.op ||
      method.arity.min < 0 || method.arity.min > method.arity.max) {
    throw std::invalid_argument("cannot register remote method '" + name + "'");
  }
  // Checked first, since emplace would silently keep the old entry.
  if (methods_.contains(name)) {
    throw std::invalid_argument("remote method '" + name + "' is already registered");
  }
  // name refers into method, which is moved from below, so the key needs its own copy.
  std::string key = name;
  methods_.emplace(std::move(key), std::move(method));
}

const Method* DispatchTable::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> DispatchTable::method_names() const {
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

Value DispatchTable::call(std::string_view name, const List& params) const {
  const Method* m = find(name);
  if (!m) throw MethodNotSupported(name);
  check_arity(*m, params.size());
  return m->op(params);
}

void DispatchTable::answer(std::span<char> body, std::string& out) {
  // On failure only what this call appended is cut off, so a half-written result never precedes
  // the fault and earlier bytes in out stay.
  size_t start = out.size();
  try {
    parse_method_call(body, call_);
    write_response(out, call(call_.method, call_.params));
  } catch (const std::exception& e) {
    out.resize(start);
    FaultInfo fault = fault_of(e);
    write_fault(out, fault.code, fault.text);
  } catch (...) {
    out.resize(start);
    write_fault(out, 1, "Exception:unknown error");
  }
  // Reached after a result and a fault alike, so the parameters do not linger until the next
  // request.
  call_.params.clear();
}

std::string DispatchTable::answer(std::string body) {
  std::string out;
  answer(std::span<char>(body.data(), body.size()), out);
  return out;
}

}  // namespace ostrel::rpc

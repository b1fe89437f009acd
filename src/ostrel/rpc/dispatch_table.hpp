// The dispatch table of the XML-RPC endpoint: method name to operation, with its number
// of parameters and help text, plus the introspection methods
// system.listMethods, system.methodHelp and system.methodSignature.
// Filled before serving; then used from the one serving thread.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/value.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

namespace ostrel::rpc {

// Number of parameters an operation takes: exactly n, or from min to max.
struct Arity {
  Arity(int n) : min(n), max(n) {}  // NOLINT: a plain count reads best at registration
  Arity(int lo, int hi) : min(lo), max(hi) {}
  int min;
  int max;
};

using Operation = std::function<Value(const List& params)>;

struct Method {
  std::string name;
  Arity arity;
  std::string help;
  Operation op;
};

// A call of a name that the table does not offer; answered as fault 1.
class MethodNotSupported : public PlainError {
 public:
  explicit MethodNotSupported(std::string_view name)
      : PlainError("method \"" + std::string(name) + "\" is not supported") {}
  std::string type_name() const override { return "Exception"; }
};

class DispatchTable {
 public:
  DispatchTable();
  DispatchTable(const DispatchTable&) = delete;
  DispatchTable& operator=(const DispatchTable&) = delete;

  // Registers a remote request. Throws std::invalid_argument for an empty name, a name
  // that begins with an underscore or "system.", or one already registered.
  void add(Method method);

  // The method named so, or nullptr.
  const Method* find(std::string_view name) const;
  // Every name offered, the introspection methods included, sorted.
  std::vector<std::string> method_names() const;

  // Calls the method named so. Throws MethodNotSupported, TypeError for a wrong number
  // of parameters, or what the operation throws.
  Value call(std::string_view name, const List& params) const;

  // Appends the answer to one request body to out: the result, or the fault for any
  // failure (unreadable request, unknown name, wrong count, error of the operation, result
  // that cannot be written). The body is parsed in place. Never throws but for lack of
  // memory. Not reentrant: the parsed call is kept for the next one.
  void answer(std::span<char> body, std::string& out);
  std::string answer(std::string body);

 private:
  void add_system(Method method);

  std::map<std::string, Method, std::less<>> methods_;
  MethodCall call_;  // reused from request to request
};

}  // namespace ostrel::rpc

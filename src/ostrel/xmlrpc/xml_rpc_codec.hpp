// The XML-RPC codec. The server reads method calls into Values and writes answers and
// faults; the client proxy writes method calls and reads answers. Reading is lenient where
// Python's client is (control characters in text, a bare <value>text</value>); everything
// else that cannot be read fails with XmlRpcError. Writing escapes all text through the
// report printer's encoder, so a document is always well-formed. Both directions walk
// nested values iteratively.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/core/value.hpp"

namespace ostrel::rpc {

// A request or a value that the codec cannot read or write; answered as fault 1.
class XmlRpcError : public PlainError {
 public:
  using PlainError::PlainError;
  std::string type_name() const override { return "XmlRpcError"; }
};

struct MethodCall {
  std::string method;
  List params;
};

// Arrays and structs nest at most this deep; deeper requests are refused.
inline constexpr size_t kMaxNesting = 1000;

// Reads a <methodCall> document. The body is parsed in place.
MethodCall parse_method_call(std::string body);

// The <methodResponse> answering result. Throws TypeError for a value that XML-RPC
// cannot carry (an element, a duration) and ValueError for inf and nan.
std::string write_response(const Value& result);

// The <methodResponse> carrying the fault (code, text).
std::string write_fault(int code, std::string_view text);

// The <methodCall> document of method with params, laid out as Python's client writes it.
// Throws as write_response does for a value that XML-RPC cannot carry.
std::string write_method_call(std::string_view method, const List& params);

// The value that a <methodResponse> answers. Throws Fault with the code and text of a
// fault answer, XmlRpcError for a body that is no answer of one value.
Value parse_method_response(std::string body);

}  // namespace ostrel::rpc

// The XML-RPC codec. The server reads method calls into Values and writes answers and
// faults; the client proxy writes method calls and reads answers. Reading is lenient where
// Python's client is (control characters in text, a bare <value>text</value>); a document
// that is not well-formed UTF-8 fails with ExpatError, as Python's reader words it, and
// everything else that cannot be read with XmlRpcError. Writing escapes all text through
// the report printer's encoder, so a document is always well-formed. Both directions walk
// nested values iteratively.
#pragma once

#include <span>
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

// Bytes that are not UTF-8, reported as Python's XML reader reports them: "not well-formed
// (invalid token): line L, column C", or "partial character: ..." when the document ends
// inside a character (lines from 1, columns in characters from 0).
class ExpatError : public XmlRpcError {
 public:
  using XmlRpcError::XmlRpcError;
  std::string type_name() const override { return "ExpatError"; }
};

// An answer that holds an integer that XML-RPC's <int> cannot carry (beyond 32 bits).
class OverflowError : public PlainError {
 public:
  using PlainError::PlainError;
  std::string type_name() const override { return "OverflowError"; }
};

struct MethodCall {
  std::string method;
  List params;
};

// Arrays and structs nest at most this deep; deeper requests are refused.
inline constexpr size_t kMaxNesting = 1000;

// Reads a <methodCall> document into call, replacing what call held. The body is parsed in
// place: its bytes are changed.
void parse_method_call(std::span<char> body, MethodCall& call);
MethodCall parse_method_call(std::string body);

// Appends the <methodResponse> answering result to out. Throws TypeError for a value that
// XML-RPC cannot carry (an element, a duration), ValueError for inf and nan and
// OverflowError for an integer beyond 32 bits; out may then hold part of the answer.
void write_response(std::string& out, const Value& result);
std::string write_response(const Value& result);

// Appends the <methodResponse> carrying the fault (code, text) to out.
void write_fault(std::string& out, int code, std::string_view text);
std::string write_fault(int code, std::string_view text);

// The <methodCall> document of method with params, laid out as Python's client writes it;
// integers beyond 32 bits go as <i8>, which the server reads. Throws as write_response
// does for a value that XML-RPC cannot carry.
std::string write_method_call(std::string_view method, const List& params);

// The value that a <methodResponse> answers. Throws Fault with the code and text of a
// fault answer, XmlRpcError for a body that is no answer of one value.
Value parse_method_response(std::string body);

}  // namespace ostrel::rpc

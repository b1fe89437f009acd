// The server's faults: the code table OstrelFaults, its reverse OstrelFaultCodes, the XML-RPC
// layer's fault type and the fault classes, OstrelError (100) and its eleven subclasses.
// A fault that a request lets escape reaches the client with its faultCode and faultString.
// Constructor arguments are Values: a pid may come as text or as integer, and gives the
// same message either way. The tables are constants; faults are plain values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/core/value.hpp"

namespace ostrel {

struct FaultEntry {
  int code;
  std::string_view name;
};

inline constexpr std::array<FaultEntry, 12> kFaultTable = {{
    {100, "OstrelError"},
    {101, "TestscriptNotFound"},
    {102, "TestcaseNotFound"},
    {103, "SubTestNotFound"},
    {104, "InvalidOptionError"},
    {105, "UnknownParentPIDError"},
    {106, "UnknownParentClientError"},
    {107, "UnknownPIDError"},
    {108, "UnknownClientError"},
    {109, "NoConnectionError"},
    {110, "ServerNotStarted"},
    {111, "InvalidOperationError"},
}};

// Fault code to class name, 12 entries in code order.
class FaultNames {
 public:
  constexpr size_t size() const { return kFaultTable.size(); }
  constexpr auto begin() const { return kFaultTable.begin(); }
  constexpr auto end() const { return kFaultTable.end(); }
  constexpr std::optional<std::string_view> find(int code) const {
    for (const auto& e : kFaultTable) {
      if (e.code == code) return e.name;
    }
    return std::nullopt;
  }
  // Throws KeyError for a code that no fault has.
  std::string_view at(int code) const;
  std::string_view operator[](int code) const { return at(code); }
};
inline constexpr FaultNames OstrelFaults{};

namespace fault_detail {
// The code of a fault class name; no constant at all for another name.
consteval int code_of(std::string_view name) {
  for (const auto& e : kFaultTable) {
    if (e.name == name) return e.code;
  }
  throw "no such fault class";
}
}  // namespace fault_detail

// Class name to fault code: the reverse of OstrelFaults, also readable by named member
// (OstrelFaultCodes.UnknownClientError is 108).
class FaultCodes {
 public:
  constexpr size_t size() const { return kFaultTable.size(); }
  constexpr auto begin() const { return kFaultTable.begin(); }
  constexpr auto end() const { return kFaultTable.end(); }
  constexpr std::optional<int> find(std::string_view name) const {
    for (const auto& e : kFaultTable) {
      if (e.name == name) return e.code;
    }
    return std::nullopt;
  }
  // Throws KeyError for a name that is no fault class.
  int at(std::string_view name) const;
  int operator[](std::string_view name) const { return at(name); }

  // Built from OstrelFaults, so that the two tables cannot disagree.
  int OstrelError = fault_detail::code_of("OstrelError");
  int TestscriptNotFound = fault_detail::code_of("TestscriptNotFound");
  int TestcaseNotFound = fault_detail::code_of("TestcaseNotFound");
  int SubTestNotFound = fault_detail::code_of("SubTestNotFound");
  int InvalidOptionError = fault_detail::code_of("InvalidOptionError");
  int UnknownParentPIDError = fault_detail::code_of("UnknownParentPIDError");
  int UnknownParentClientError = fault_detail::code_of("UnknownParentClientError");
  int UnknownPIDError = fault_detail::code_of("UnknownPIDError");
  int UnknownClientError = fault_detail::code_of("UnknownClientError");
  int NoConnectionError = fault_detail::code_of("NoConnectionError");
  int ServerNotStarted = fault_detail::code_of("ServerNotStarted");
  int InvalidOperationError = fault_detail::code_of("InvalidOperationError");
};
inline constexpr FaultCodes OstrelFaultCodes{};

// The XML-RPC layer's fault: the integer code and the text that a fault response carries.
class Fault : public Error {
 public:
  Fault(int faultCode, Value faultString) : faultCode_(faultCode), faultString_(std::move(faultString)) {}

  int faultCode() const { return faultCode_; }
  const Value& faultString() const { return faultString_; }

  std::string type_name() const override { return "Fault"; }
  // "<Fault 1: 'text'>"
  std::string text_form() const override;

 private:
  int faultCode_;
  Value faultString_;
};

// The base of the server's faults (100). Its code is that of the most derived class's row.
class OstrelError : public Fault {
 public:
  // faultString is stored unchanged; nil when left out.
  explicit OstrelError(Value faultString = nullptr) : OstrelError("OstrelError", std::move(faultString)) {}

  // The bare class name of the fault.
  std::string type_name() const override { return std::string(class_name_); }
  // The representation of faultString: the message quoted, or None.
  std::string text_form() const override;

 protected:
  // For subclasses: class_name, the subclass's own name, gives the code (KeyError when
  // it is no fault class).
  OstrelError(std::string_view class_name, Value faultString);

 private:
  std::string_view class_name_;
};

// Each subclass takes its arguments by position, with the defaults shown; a message that is
// nil or empty text is replaced by the class's default message, any other is kept unchanged.
// message() holds the same value as faultString().

class TestscriptNotFound : public OstrelError {
 public:
  explicit TestscriptNotFound(const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class TestcaseNotFound : public OstrelError {
 public:
  explicit TestcaseNotFound(const Value& tcid = 0, const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class SubTestNotFound : public OstrelError {
 public:
  explicit SubTestNotFound(const Value& subtcid = 0, const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class InvalidOptionError : public OstrelError {
 public:
  explicit InvalidOptionError(const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class UnknownParentPIDError : public OstrelError {
 public:
  explicit UnknownParentPIDError(const Value& pid = 0, const Value& ppid = 0, const Value& host = nullptr,
                                 const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class UnknownParentClientError : public OstrelError {
 public:
  explicit UnknownParentClientError(const Value& host = nullptr, const Value& pid = 0,
                                    const Value& parenthost = nullptr, const Value& parentpid = 0,
                                    const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class UnknownPIDError : public OstrelError {
 public:
  explicit UnknownPIDError(const Value& pid = 0, const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class UnknownClientError : public OstrelError {
 public:
  explicit UnknownClientError(const Value& host = nullptr, const Value& pid = 0,
                              const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class NoConnectionError : public OstrelError {
 public:
  explicit NoConnectionError(const Value& port = 0, const Value& client_pid = 0,
                             const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class ServerNotStarted : public OstrelError {
 public:
  explicit ServerNotStarted(const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

class InvalidOperationError : public OstrelError {
 public:
  explicit InvalidOperationError(const Value& host = nullptr, const Value& pid = 0,
                                 const Value& msg = nullptr, const Value& message = nullptr);
  const Value& message() const { return faultString(); }
};

// The host name under which a client on this machine reaches the server.
inline constexpr std::string_view kLoopbackHost = "localhost";

}  // namespace ostrel

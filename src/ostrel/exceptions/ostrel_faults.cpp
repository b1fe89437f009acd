/*
 * Gives the server's faults their codes and default messages. A subclass constructor passes its
 * own class name and the outcome of choose_message to OstrelError, which looks the code up in the
 * fault table and hands code and text to Fault. The other arguments serve only to word the default
 * message and are not kept, so a caller's own message hides them. The classes differ in their
 * names, arguments and wording alone.
 */
#include "ostrel/exceptions/ostrel_faults.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

namespace {

// A message argument that is nil or empty text asks for the default message.
bool wants_default(const Value& message) { return message.nil_or_empty_text(); }

// build runs only when the default is wanted, and within this call, so the lambdas below may
// capture constructor arguments by reference.
template <class Build>
Value choose_message(const Value& message, Build build) {
  if (wants_default(message)) return Value(build());
  return message;
}

// The text of an argument inside a default message: text unchanged, integers in decimal,
// nil "None", booleans "True"/"False".
std::string arg_text(const Value& v) { return plain_text(v); }

}  // namespace

// The view returned points at a name in the constant table, so it stays valid for the whole run.
// The KeyError carries the code in decimal.
std::string_view FaultNames::at(int code) const {
  if (auto name = find(code)) return *name;
  throw KeyError(std::to_string(code));
}

int FaultCodes::at(std::string_view name) const {
  if (auto code = find(name)) return *code;
  throw KeyError(std::string(name));
}

std::string Fault::text_form() const {
  return "<Fault " + std::to_string(faultCode_) + ": " + repr(faultString_) + ">";
}

// class_name is kept as a view and must outlive the fault; the constructors here pass string
// literals. The name must match a row of kFaultTable exactly, or at() throws KeyError in place of
// building the fault: "TestcaseNotFound" gives 102.
OstrelError::OstrelError(std::string_view class_name, Value faultString)
    : Fault(OstrelFaultCodes.at(class_name), std::move(faultString)), class_name_(class_name) {}

// Unlike Fault's form, this one leaves out the code.
std::string OstrelError::text_form() const { return repr(faultString()); }

TestscriptNotFound::TestscriptNotFound(const Value& message)
    : OstrelError("TestscriptNotFound", choose_message(message, [] { return "Test script not found"; })) {}

// Without arguments the text is "Testcase with ID 0 not found".
TestcaseNotFound::TestcaseNotFound(const Value& tcid, const Value& message)
    : OstrelError("TestcaseNotFound", choose_message(message, [&] {
                    return "Testcase with ID " + arg_text(tcid) + " not found";
                  })) {}

SubTestNotFound::SubTestNotFound(const Value& subtcid, const Value& message)
    : OstrelError("SubTestNotFound", choose_message(message, [&] {
                    return "Subtest with ID " + arg_text(subtcid) + " not found";
                  })) {}

InvalidOptionError::InvalidOptionError(const Value& message)
    : OstrelError("InvalidOptionError",
                  choose_message(message, [] { return "Invalid option for a certain field/element"; })) {}

// One host serves both processes. The child's pid comes first in the arguments but last in the
// text: pid 12, ppid 7 and host h give "Client (host: h, pid: 7) parent of Client (host: h, pid:
// 12) not registered with Ostrel ContextStack".
UnknownParentPIDError::UnknownParentPIDError(const Value& pid, const Value& ppid, const Value& host,
                                             const Value& message)
    : OstrelError("UnknownParentPIDError", choose_message(message, [&] {
                    return "Client (host: " + arg_text(host) + ", pid: " + arg_text(ppid) +
                           ") parent of Client (host: " + arg_text(host) + ", pid: " + arg_text(pid) +
                           ") not registered with Ostrel ContextStack";
                  })) {}

// Here host comes before pid, and the parent has a host of its own. All parameters are Values, so
// the compiler does not notice swapped ones.
UnknownParentClientError::UnknownParentClientError(const Value& host, const Value& pid,
                                                   const Value& parenthost, const Value& parentpid,
                                                   const Value& message)
    : OstrelError("UnknownParentClientError", choose_message(message, [&] {
                    return "Client (host: " + arg_text(parenthost) + ", pid: " + arg_text(parentpid) +
                           ") parent of Client (host: " + arg_text(host) + ", pid: " + arg_text(pid) +
                           ") not registered with the server (or has been terminated).";
                  })) {}

UnknownPIDError::UnknownPIDError(const Value& pid, const Value& message)
    : OstrelError("UnknownPIDError", choose_message(message, [&] {
                    return "Could not find a registered client with pid=" + arg_text(pid) +
                           " in Ostrel ContextStack";
                  })) {}

// A host left out is nil and shows as "None": "Client (host: None, pid: 0) not registered" and so
// on.
UnknownClientError::UnknownClientError(const Value& host, const Value& pid, const Value& message)
    : OstrelError("UnknownClientError", choose_message(message, [&] {
                    return "Client (host: " + arg_text(host) + ", pid: " + arg_text(pid) +
                           ") not registered with the server (or has been terminated).";
                  })) {}

// The port comes first in the arguments, the process first in the text: port 8000 and client_pid
// 42 give "Client process 42 is not connected to server localhost:8000".
NoConnectionError::NoConnectionError(const Value& port, const Value& client_pid, const Value& message)
    : OstrelError("NoConnectionError", choose_message(message, [&] {
                    return "Client process " + arg_text(client_pid) + " is not connected to server " +
                           std::string(kLoopbackHost) + ":" + arg_text(port);
                  })) {}

ServerNotStarted::ServerNotStarted(const Value& message)
    : OstrelError("ServerNotStarted", choose_message(message, [] {
                    return "Server could not be started. Ostrel server will not be started";
                  })) {}

// msg is the detail placed inside the default text, while message replaces that text as a whole.
// Host h, pid 3 and msg busy give "In process 3 on h: busy".
InvalidOperationError::InvalidOperationError(const Value& host, const Value& pid, const Value& msg,
                                             const Value& message)
    : OstrelError("InvalidOperationError", choose_message(message, [&] {
                    return "In process " + arg_text(pid) + " on " + arg_text(host) + ": " + arg_text(msg);
                  })) {}

}  // namespace ostrel

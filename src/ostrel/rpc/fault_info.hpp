// How an error raised by a remote request becomes an XML-RPC fault. The fault classes
// register a converter for their own errors; every other error is fault 1.
// Converters are registered at start-up, before serving; the registry is not thread-safe.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::rpc {

struct FaultInfo {
  int code = 1;
  std::string text;
};

// Answers the fault for the errors that it knows, nullopt for the others.
using FaultConverter = std::function<std::optional<FaultInfo>(const std::exception&)>;

// Adds a converter; the one registered last is asked first.
void register_fault_converter(FaultConverter converter);

// The fault that answers e: the first converter's answer, else code 1 with
// the text "TypeName:text form".
FaultInfo fault_of(const std::exception& e);

}  // namespace ostrel::rpc

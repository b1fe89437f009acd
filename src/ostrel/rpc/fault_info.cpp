/*
 * Asks the registered converters for an exception's fault, newest first, and falls back to code 1.
 */
#include "ostrel/rpc/fault_info.hpp"

#include <vector>

#include "ostrel/core/error.hpp"

namespace ostrel::rpc {

namespace {
// Built on first use, so registration also works during static initialization.
std::vector<FaultConverter>& converters() {
  static std::vector<FaultConverter> list;
  return list;
}
}  // namespace

void register_fault_converter(FaultConverter converter) {
  converters().push_back(std::move(converter));
}

FaultInfo fault_of(const std::exception& e) {
  auto& list = converters();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (auto fault = (*it)(e)) return *std::move(fault);
  }
  return {1, fault_one_text(e)};
}

}  // namespace ostrel::rpc

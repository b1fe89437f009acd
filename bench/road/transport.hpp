// Where a client's calls go: a keep-alive connection, or a recorder for the shape check.
#pragma once

#include <string>
#include <string_view>

namespace road {

class Transport {
 public:
  virtual ~Transport() = default;
  // Delivers one <methodCall> body and returns the answer's body, valid until the next call.
  virtual const std::string& post(std::string_view body) = 0;
};

}  // namespace road

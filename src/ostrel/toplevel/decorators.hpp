// Tracing of operations. log_it calls an operation and writes, at debug level on the logger
// "zolt.ostrel.toplevel.decorators" (looked up on each call), its entry line, its arguments
// line, its result or error line and its exit line. It keeps no state between calls.
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/core/logging.hpp"
#include "ostrel/core/value.hpp"

namespace ostrel {

// Thrown to leave the process with an exit status. It is no Error and no std::exception, so
// code that turns failures into faults lets it pass; log_it traces it as an exit, not an error.
class SystemExit {
 public:
  explicit SystemExit(int status = 0) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

inline constexpr std::string_view kDecoratorsLogger = "zolt.ostrel.toplevel.decorators";
inline constexpr std::string_view in_log = "############### Entering %s ###############";
inline constexpr std::string_view out_log = "############### Exiting %s  ###############";

// True for member names that hold secrets, in any letter case: those that contain
// "password", "passwd", "passphrase", "pwd", "secret", "token", "apikey", "accesskey",
// "sshkey", "credential", "privatekey", "authorization", "cookie", "bearer", "jwt" or
// "sessionid" (ignoring '_' and '-': "api_key", "aws_access_key_id", "session-id"), and
// those with a word "pass" or "auth" ("db_pass", "userPass", "X-Auth"; not "passed").
bool is_secret_name(std::string_view name);

// The representation of v with the value of every mapping member named like a secret, at
// any depth, written as '***'; so is the "value" of a mapping whose "name" is a secret's
// name ({'name': 'password', 'value': '***'}), and the password of a URL in any text
// ("scheme://user:***@host"). Linear in the size of v.
std::string safe_repr(const Value& v);
// The plain text of v, with secrets hidden as in safe_repr.
std::string safe_plain_text(const Value& v);

// "Arguments are: (self, a1, ...), {'k': v, ...}": the positional arguments (self_text first,
// as given, when there is one) and the named arguments in their safe representations.
std::string arguments_line(std::optional<std::string_view> self_text, std::span<const Value> args,
                           const Mapping& kwargs);

namespace trace_detail {
Logger& enter(std::string_view name, std::optional<std::string_view> self_text, std::span<const Value> args,
              const Mapping& kwargs);
// Writes the result line, then the exit line.
void returned(Logger& log, std::string_view name, const Value& result);
// Writes the error line for the exception being handled, then the exit line.
void raised(Logger& log, std::string_view name);
void exited(Logger& log, std::string_view name);
}  // namespace trace_detail

// Calls call() traced under the plain operation name; self_text is the text of the object the
// operation belongs to (nullopt for none), args and kwargs what the operation received.
// Returns what call returns and lets what it throws through unchanged; a SystemExit gets the
// exit line but no error line. The result and error lines hide secrets as safe_repr does.
template <class F>
Value log_it(std::string_view name, std::optional<std::string_view> self_text, std::span<const Value> args,
             const Mapping& kwargs, F&& call) {
  Logger& log = trace_detail::enter(name, self_text, args, kwargs);
  Value result;
  try {
    result = std::forward<F>(call)();
  } catch (const SystemExit&) {
    trace_detail::exited(log, name);
    throw;
  } catch (...) {
    trace_detail::raised(log, name);
    throw;
  }
  trace_detail::returned(log, name, result);
  return result;
}

}  // namespace ostrel

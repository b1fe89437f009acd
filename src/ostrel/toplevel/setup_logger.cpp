/*
 * Sets up the root logger's level and its standard error handler, then makes the log directory.
 * The logging part comes first, so it is in place even when the directory cannot be made and the
 * call throws.
 */
#include "ostrel/toplevel/setup_logger.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ostrel/core/error.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/core/write_all.hpp"

namespace ostrel {

namespace {

// Writes each record as one line to the standard error output, in one write().
class StderrHandler : public Handler {
 public:
  void emit(const LogRecord& record) override {
    std::string line = format_record(record);
    line += '\n';
    write_all(STDERR_FILENO, line);
  }
};

}  // namespace

void setup_logger(const std::optional<std::string>& logsdir) {
  Logger& root = root_logger();
  // A level chosen earlier is kept.
  if (root.level() == LogLevel::NotSet) root.set_level(LogLevel::Warning);
  // Static, so that each call hands add_handler the same object and not a new handler that would
  // print every line again.
  static const std::shared_ptr<Handler> stderr_handler = [] {
    auto h = std::make_shared<StderrHandler>();
    h->set_level(LogLevel::Warning);
    return h;
  }();
  root.add_handler(stderr_handler);

  // An empty path counts as none given.
  if (logsdir && !logsdir->empty()) {
    std::error_code ec;
    // With the error_code form an existing directory is no error, and a failure can be rethrown
    // with the path.
    std::filesystem::create_directories(*logsdir, ec);
    if (ec) {
      throw os_error(ec.value(), *logsdir);
    }
  }
}

}  // namespace ostrel

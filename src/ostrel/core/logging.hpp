// A small hierarchical logger: named loggers in a dot hierarchy ("zolt.ostrel.reportserver"
// under "zolt.ostrel", "zolt" and the root), levels, handlers and propagation.
// Loggers live until the process ends, so references to them stay valid. get_logger may be
// called from any thread; configuring and logging are meant for the thread that serves.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/core/value.hpp"

namespace ostrel {

enum class LogLevel : int {
  NotSet = 0,  // on a logger: take the level of the nearest ancestor that has one
  Debug = 10,
  Info = 20,
  Warning = 30,
  Error = 40,
  Critical = 50,
};

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET"; "Level N" for other numbers.
std::string level_name(LogLevel level);

// One logged event, as handlers receive it.
struct LogRecord {
  std::string name;  // name of the logger that was called
  LogLevel level = LogLevel::NotSet;
  DateTime created;  // local time
  std::string message;
};

// "2026-12-19 02:59:43,123 - zolt.ostrel.reportserver - DEBUG - message", without line break;
// the message stays on that line, its control characters escaped (append_one_line).
// The time stamp text is made once per millisecond (per thread), not per record.
std::string format_record(const LogRecord& record);
void append_record(std::string& out, const LogRecord& record);

// Receives the records of the loggers it is attached to. Handlers are shared by the loggers
// that hold them.
class Handler {
 public:
  Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  virtual ~Handler() = default;

  // Records below this level are not handed to emit (NotSet lets everything through).
  LogLevel level() const { return level_; }
  void set_level(LogLevel level) { level_ = level; }

  // Writes one record; called only for records at or above level().
  virtual void emit(const LogRecord& record) = 0;
  // Releases what the handler holds; records that arrive later are dropped. Idempotent.
  virtual void close() {}

 private:
  LogLevel level_ = LogLevel::NotSet;
};

// The framework's task log handler: appends each record as one formatted line to a file.
// Lines go out whole in single write()s on an O_APPEND descriptor, so processes that share
// the file (the job runner and its forked server child) never interleave inside a line:
// each record at once, or, inside a LogBatch, the batch's records together when it ends.
// A write that fails drops its lines and says so once on stderr, and again once writes
// work again. A file deleted meanwhile is noticed before the next write, said once on stderr
// and opened anew at path (so both processes go on in the same new file); once a serving loop
// watches it, it is noticed before the loop's next pass and, during a long request, before
// the first line of each new second. Any thread may use it.
class TaskLogHandler : public Handler {
 public:
  // Opens path for appending (and reading), creating it; it must be a regular file and is not
  // followed when it is a symbolic link. Throws OSError naming path when it cannot be opened.
  explicit TaskLogHandler(std::string path);
  ~TaskLogHandler() override;

  const std::string& path() const { return path_; }
  void emit(const LogRecord& record) override;
  // Writes the lines held back by a batch.
  void flush();
  void close() override;

  // For a serving loop: switches the handler from a check for a deleted file at each write to
  // an inotify watch, read by the loop and by the first record of each second, and returns
  // its descriptor, which turns readable when the link count of the file the handler writes
  // may have changed; -1 when no watch can be had (writes then go on checking). Called again,
  // it returns the same descriptor. A forked child checks at each write again.
  int watch_for_deletion();
  // For the loop, when that descriptor is readable, before it serves what arrived with it.
  void check_deleted();

  // A descriptor, for reading with pread, of the file the handler writes: path opened when it
  // still names that file (or the handler is closed), else a duplicate of the handler's own.
  // The caller closes it. Throws OSError naming path when path cannot be opened as a regular
  // file.
  int open_for_reading();

 private:
  // Writes pending_ and empties it; mutex_ is held.
  void write_pending();
  // Opens path_ anew when the file open was deleted; mutex_ is held.
  void reopen_if_deleted();
  // Reads what the watch holds, without waiting, and reopens when it held anything; mutex_
  // is held and the handler is watched.
  void read_watch();
  // Watches the file open for a change of its link count; false when it cannot. mutex_ is held.
  bool watch_file();
  // Closes the watch: writes check for a deleted file themselves again.
  void unwatch();
  // Around fork(): every handler written out and held, so that no lock is copied taken.
  static void before_fork();
  static void after_fork();
  static void after_fork_in_child();

  std::string path_;
  int fd_ = -1;
  int watch_fd_ = -1;  // watch_for_deletion(), once called
  int64_t watched_second_ = INT64_MIN;  // of the last record that read the watch
  std::mutex mutex_;
  std::string pending_;
  bool failing_ = false;  // the last write failed
  bool reopen_failed_ = false;  // the file was deleted and path_ could not be opened anew
};

// Within a batch (on the thread that opened it), task log handlers hold their lines back
// and write them when the outermost batch ends, each handler's lines in one write(). A
// record at warning level or above is written at once, with the lines held before it.
// The server opens one batch per request, so that a request's trace lines stay together.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // True while the calling thread is inside a batch.
  static bool active();
};

// Writes the lines that every task log handler holds back. Runs by itself before the
// process forks and when it exits through exit(); call it before any other way out.
void flush_logs();

// Keeps every record it receives; for tests and in-process inspection.
class CaptureHandler : public Handler {
 public:
  void emit(const LogRecord& record) override { records_.push_back(record); }
  const std::vector<LogRecord>& records() const { return records_; }
  std::vector<std::string> messages() const;
  void clear() { records_.clear(); }

 private:
  std::vector<LogRecord> records_;
};

namespace log_detail {

// How a parameter becomes text in place of "%s": texts unchanged, numbers in decimal,
// booleans True/False, values by their plain text, errors by their text form, and
// callables by what they return (called only when the record is written).
void append_param(std::string& out, std::string_view text);
inline void append_param(std::string& out, const char* text) { out += text; }
inline void append_param(std::string& out, const std::string& text) { out += text; }
void append_param(std::string& out, const Value& value);
void append_param(std::string& out, const std::exception& error);
void append_int(std::string& out, long long number);
void append_uint(std::string& out, unsigned long long number);
void append_float(std::string& out, double number);
template <std::integral T>
void append_param(std::string& out, T number) {
  if constexpr (std::same_as<T, bool>) {
    out += number ? "True" : "False";
  } else if constexpr (std::is_signed_v<T>) {
    append_int(out, number);
  } else {
    append_uint(out, number);
  }
}
template <std::floating_point T>
void append_param(std::string& out, T number) {
  append_float(out, number);
}
template <class F>
requires std::invocable<const F&> && std::convertible_to<std::invoke_result_t<const F&>, std::string_view>
void append_param(std::string& out, const F& make_text) { out += make_text(); }

// A parameter held by reference until the message is composed.
struct ParamRef {
  const void* object;
  void (*append)(std::string& out, const void* object);
};

template <class T>
ParamRef param_ref(const T& object) {
  return {&object, [](std::string& out, const void* p) { append_param(out, *static_cast<const T*>(p)); }};
}

// The format text with each "%s" replaced by the next parameter and "%%" by "%".
void compose(std::string& out, std::string_view format, std::span<const ParamRef> params);

}  // namespace log_detail

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The dotted name; "root" for the root logger.
  const std::string& name() const { return name_; }
  // The logger one level up; nullptr for the root.
  Logger* parent() const { return parent_; }

  LogLevel level() const { return level_; }
  void set_level(LogLevel level) { level_ = level; }
  // The own level, else that of the nearest ancestor with one; the root's level otherwise.
  LogLevel effective_level() const;
  bool is_enabled_for(LogLevel level) const;

  // When false, records stop at this logger's handlers and do not reach its ancestors.
  bool propagate() const { return propagate_; }
  void set_propagate(bool propagate) { propagate_ = propagate; }

  // A handler already attached is not attached twice.
  void add_handler(std::shared_ptr<Handler> handler);
  // Detaches handler if attached; the handler is not closed.
  void remove_handler(const Handler* handler);
  // Closes and detaches every handler attached now; one that fails to close is detached all
  // the same.
  void close_handlers();
  // The attached handlers, in the order in which they were added (copy the list before
  // detaching handlers while walking it).
  const std::vector<std::shared_ptr<Handler>>& handlers() const { return handlers_; }

  // Logs format with its "%s" placeholders replaced by the parameters; the text is composed
  // only when a handler takes the record. With no parameters the text is taken as finished:
  // nothing in it is replaced, percent signs included.
  template <class... Args>
  void log(LogLevel level, std::string_view format, const Args&... args) {
    if (!is_enabled_for(level)) return;
    if constexpr (sizeof...(Args) == 0) {
      handle(level, format, {});
    } else {
      const log_detail::ParamRef params[] = {log_detail::param_ref(args)...};
      handle(level, format, params);
    }
  }
  template <class... Args>
  void debug(std::string_view format, const Args&... args) {
    log(LogLevel::Debug, format, args...);
  }
  template <class... Args>
  void info(std::string_view format, const Args&... args) {
    log(LogLevel::Info, format, args...);
  }
  template <class... Args>
  void warning(std::string_view format, const Args&... args) {
    log(LogLevel::Warning, format, args...);
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) {
    log(LogLevel::Error, format, args...);
  }
  template <class... Args>
  void critical(std::string_view format, const Args&... args) {
    log(LogLevel::Critical, format, args...);
  }

 private:
  friend Logger& get_logger(std::string_view name);
  Logger(std::string name, Logger* parent, LogLevel level);

  // Hands the record to the handlers of this logger and, while propagation allows, of its
  // ancestors. An empty params means a finished text.
  void handle(LogLevel level, std::string_view format, std::span<const log_detail::ParamRef> params);

  std::string name_;
  Logger* parent_;
  LogLevel level_;
  bool propagate_ = true;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// The logger of that dotted name, created with its missing ancestors on first use (level
// NotSet, no handler, propagating). The empty name gives the root, whose level starts at Warning.
Logger& get_logger(std::string_view name);
inline Logger& root_logger() { return get_logger(""); }

}  // namespace ostrel

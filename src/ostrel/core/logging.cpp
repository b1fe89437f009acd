#include "ostrel/core/logging.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/regular_file.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/write_all.hpp"

namespace ostrel {

namespace {

std::string_view known_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::NotSet: return "NOTSET";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
  }
  return {};
}

// "2026-12-19 02:59:43,123": the date and time made again only when the second changes,
// the milliseconds when the millisecond does.
struct StampCache {
  int64_t ms = INT64_MIN;
  int64_t second = INT64_MIN;  // its start, in microseconds
  char text[32];
  size_t prefix = 0;  // of text, up to the comma
};

std::string_view stamp_of(DateTime created) {
  thread_local StampCache cache;
  int64_t ms = created.us >= 0 ? created.us / 1000 : -((-created.us + 999) / 1000);
  if (ms != cache.ms) {
    const int64_t second = truncate_to_second(created).us;
    if (second != cache.second) {
      CivilTime t = civil(created);
      int n = std::snprintf(cache.text, sizeof cache.text, "%04d-%02d-%02d %02d:%02d:%02d,", t.year, t.month,
                            t.day, t.hour, t.minute, t.second);
      cache.prefix = n > 0 ? std::min(static_cast<size_t>(n), sizeof cache.text - 4) : 0;
      cache.second = second;
    }
    const int64_t milli = (created.us - second) / 1000;
    char* digits = cache.text + cache.prefix;
    digits[0] = static_cast<char>('0' + milli / 100);
    digits[1] = static_cast<char>('0' + milli / 10 % 10);
    digits[2] = static_cast<char>('0' + milli % 10);
    cache.ms = ms;
  }
  return {cache.text, cache.prefix + 3};
}

}  // namespace

std::string level_name(LogLevel level) {
  std::string_view known = known_level_name(level);
  if (!known.empty()) return std::string(known);
  return "Level " + std::to_string(static_cast<int>(level));
}

void append_record(std::string& out, const LogRecord& record) {
  std::string_view level = known_level_name(record.level);
  std::string other;
  if (level.empty()) level = other = level_name(record.level);
  std::string_view stamp = stamp_of(record.created);
  out.reserve(out.size() + stamp.size() + record.name.size() + level.size() + record.message.size() + 8);
  out += stamp;
  out += " - ";
  out += record.name;
  out += " - ";
  out += level;
  out += " - ";
  append_one_line(out, record.message);
}

std::string format_record(const LogRecord& record) {
  std::string line;
  append_record(line, record);
  return line;
}

// ---- handlers

namespace {

// The task log handlers alive, so that batches, fork() and exit() can flush them all.
struct OpenHandlers {
  std::mutex mutex;
  std::vector<TaskLogHandler*> handlers;
};

OpenHandlers& open_handlers() {
  static auto* open = new OpenHandlers;  // never destroyed: exit handlers still flush through it
  return *open;
}

thread_local int batch_depth = 0;

// Held buffers larger than this are given back after their write.
constexpr size_t kKeptBuffer = 1 << 20;

void tell_stderr(const std::string& text) { write_all(STDERR_FILENO, text); }

// The log, opened for appending: a link at path is refused, not followed, and so is
// anything that is not a regular file. Readable too, so that it can be searched.
int open_log(const std::string& path) {
  return open_regular_file(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
}

// True when the file open on fd has no name left. Only the link count is asked for: a file
// whose times were read (as fstat reads them) gets a fine-grained time stamp, and so an inode
// update, at each later write.
bool unlinked(int fd) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_NLINK, &sx) == 0 && (sx.stx_mask & STATX_NLINK)) return sx.stx_nlink == 0;
  struct stat st {};  // where statx is missing or refused
  return fstat(fd, &st) == 0 && st.st_nlink == 0;
}

bool same_file(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

TaskLogHandler::TaskLogHandler(std::string path) : path_(std::move(path)) {
  fd_ = open_log(path_);
  if (fd_ < 0) {
    throw os_error(errno, path_);
  }
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    pthread_atfork(before_fork, after_fork, after_fork_in_child);
    std::atexit(flush_logs);
  });
  OpenHandlers& open = open_handlers();
  std::lock_guard lock(open.mutex);
  open.handlers.push_back(this);
}

void TaskLogHandler::before_fork() {
  OpenHandlers& open = open_handlers();
  open.mutex.lock();
  for (TaskLogHandler* h : open.handlers) {
    h->mutex_.lock();
    h->write_pending();
  }
}

void TaskLogHandler::after_fork() {
  OpenHandlers& open = open_handlers();
  for (TaskLogHandler* h : open.handlers) h->mutex_.unlock();
  open.mutex.unlock();
}

void TaskLogHandler::after_fork_in_child() {
  // The serving loop that watches for deletions is the parent's.
  for (TaskLogHandler* h : open_handlers().handlers) h->unwatch();
  after_fork();
}

TaskLogHandler::~TaskLogHandler() {
  TaskLogHandler::close();
  OpenHandlers& open = open_handlers();
  std::lock_guard lock(open.mutex);
  std::erase(open.handlers, this);
}

void TaskLogHandler::emit(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // A watched log is looked at once a second from here too, so that a request that runs
  // for seconds does not write its later lines into a deleted file.
  if (watch_fd_ >= 0) {
    const int64_t second = record.created.us / 1'000'000;
    if (second != watched_second_) {
      watched_second_ = second;
      read_watch();
    }
  }
  append_record(pending_, record);
  pending_ += '\n';
  if (batch_depth == 0 || record.level >= LogLevel::Warning) write_pending();
}

void TaskLogHandler::flush() {
  std::lock_guard lock(mutex_);
  write_pending();
}

void TaskLogHandler::write_pending() {
  if (pending_.empty() || fd_ < 0) return;
  if (watch_fd_ < 0 || reopen_failed_) reopen_if_deleted();
  // One write() keeps the lines whole against other writers; a short write (a full disk, a
  // signal) continues where it stopped rather than losing the rest.
  const int error = write_all(fd_, pending_);
  pending_.clear();
  if (pending_.capacity() > kKeptBuffer) std::string().swap(pending_);
  if (error != 0 && !failing_) {
    tell_stderr("WARNING cannot write the log file " + path_ + ": " + std::strerror(error) +
                "; its log lines are dropped until writing works again\n");
  } else if (error == 0 && failing_) {
    tell_stderr("WARNING writing the log file " + path_ + " works again\n");
  }
  failing_ = error != 0;
}

void TaskLogHandler::reopen_if_deleted() {
  if (!unlinked(fd_)) return;
  // Without O_EXCL: the other process that shares the log may have made the new file first.
  const int fd = open_log(path_);
  if (fd < 0) {
    if (!reopen_failed_) {
      tell_stderr("WARNING the log file " + path_ + " was deleted and cannot be made anew: " +
                  std::strerror(errno) + "; its log lines go to the deleted file\n");
    }
    reopen_failed_ = true;
    return;
  }
  ::close(fd_);
  fd_ = fd;
  reopen_failed_ = false;
  tell_stderr("WARNING the log file " + path_ + " was deleted; its log lines go on in a new file of that name\n");
  if (watch_fd_ >= 0 && !watch_file()) unwatch();  // writes check for themselves again
}

bool TaskLogHandler::watch_file() {
  // Through the descriptor, so that the watch is on the file open, whatever path_ names now.
  const std::string open_file = "/proc/self/fd/" + std::to_string(fd_);
  return inotify_add_watch(watch_fd_, open_file.c_str(), IN_ATTRIB) >= 0;
}

void TaskLogHandler::unwatch() {
  if (watch_fd_ >= 0) ::close(watch_fd_);
  watch_fd_ = -1;
}

int TaskLogHandler::watch_for_deletion() {
  std::lock_guard lock(mutex_);
  if (watch_fd_ < 0 && fd_ >= 0) {
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ >= 0 && !watch_file()) unwatch();
  }
  return watch_fd_;
}

void TaskLogHandler::check_deleted() {
  std::lock_guard lock(mutex_);
  if (watch_fd_ >= 0) read_watch();
}

void TaskLogHandler::read_watch() {
  alignas(inotify_event) char events[4096];
  bool told = false;
  while (::read(watch_fd_, events, sizeof events) > 0) told = true;
  if (told) reopen_if_deleted();
}

int TaskLogHandler::open_for_reading() {
  int fd = open_regular_file(path_, O_RDONLY);
  if (fd < 0) throw os_error(errno, path_);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0 && !same_file(fd, fd_)) {
    ::close(fd);
    fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw os_error(errno, path_);
  }
  return fd;
}

void TaskLogHandler::close() {
  std::lock_guard lock(mutex_);
  write_pending();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unwatch();
}

LogBatch::LogBatch() { ++batch_depth; }

LogBatch::~LogBatch() {
  if (--batch_depth == 0) flush_logs();
}

bool LogBatch::active() { return batch_depth > 0; }

void flush_logs() {
  OpenHandlers& open = open_handlers();
  std::lock_guard lock(open.mutex);
  for (TaskLogHandler* h : open.handlers) h->flush();
}

std::vector<std::string> CaptureHandler::messages() const {
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.push_back(r.message);
  return out;
}

// ---- composing messages

namespace log_detail {

void append_param(std::string& out, std::string_view text) { out += text; }
void append_param(std::string& out, const Value& value) {
  if (value.is_text()) {
    out += value.as_text();
  } else {
    out += plain_text(value);
  }
}
void append_param(std::string& out, const std::exception& error) {
  if (auto* e = dynamic_cast<const Error*>(&error)) {
    out += e->text_form();
  } else {
    out += error.what();
  }
}
void append_int(std::string& out, long long number) { out += std::to_string(number); }
void append_uint(std::string& out, unsigned long long number) { out += std::to_string(number); }
void append_float(std::string& out, double number) { out += format_float(number); }

void compose(std::string& out, std::string_view format, std::span<const ParamRef> params) {
  size_t next = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    size_t pct = format.find('%', pos);
    if (pct == std::string_view::npos || pct + 1 == format.size()) {
      out.append(format.substr(pos));
      break;
    }
    out.append(format.substr(pos, pct - pos));
    char spec = format[pct + 1];
    if (spec == 's' && next < params.size()) {
      params[next].append(out, params[next].object);
      ++next;
    } else if (spec == '%') {
      out += '%';
    } else {
      // An unknown conversion, or one placeholder too many: written as it stands.
      out.append(format.substr(pct, 2));
    }
    pos = pct + 2;
  }
}

}  // namespace log_detail

// ---- loggers

Logger::Logger(std::string name, Logger* parent, LogLevel level)
    : name_(std::move(name)), parent_(parent), level_(level) {}

LogLevel Logger::effective_level() const {
  const Logger* l = this;
  while (l->level_ == LogLevel::NotSet && l->parent_ != nullptr) l = l->parent_;
  return l->level_;
}

bool Logger::is_enabled_for(LogLevel level) const {
  return static_cast<int>(level) >= static_cast<int>(effective_level());
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
  if (!handler) return;
  if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return;
  handlers_.push_back(std::move(handler));
}

void Logger::close_handlers() {
  std::vector<std::shared_ptr<Handler>> attached = handlers_;
  for (const auto& handler : attached) {
    try {
      handler->close();
    } catch (...) {
    }
    remove_handler(handler.get());
  }
}

void Logger::remove_handler(const Handler* handler) {
  auto it = std::find_if(handlers_.begin(), handlers_.end(),
                         [&](const std::shared_ptr<Handler>& h) { return h.get() == handler; });
  if (it != handlers_.end()) handlers_.erase(it);
}

void Logger::handle(LogLevel level, std::string_view format, std::span<const log_detail::ParamRef> params) {
  // The record of the thread is reused, so that its texts keep their room; a record logged
  // while one is being handled (from a handler or a parameter) gets its own.
  thread_local LogRecord reused;
  thread_local bool in_use = false;
  LogRecord own;
  LogRecord& record = in_use ? own : reused;
  bool outer = !in_use;
  in_use = true;
  struct Release {
    bool outer;
    ~Release() {
      if (outer) in_use = false;
    }
  } release{outer};
  bool composed = false;
  for (Logger* l = this; l != nullptr; l = l->propagate_ ? l->parent_ : nullptr) {
    // By index, holding each handler, so that a handler may detach handlers while it writes.
    for (size_t i = 0; i < l->handlers_.size(); ++i) {
      std::shared_ptr<Handler> h = l->handlers_[i];
      if (static_cast<int>(level) < static_cast<int>(h->level())) continue;
      if (!composed) {
        record.name.assign(name_);
        record.level = level;
        record.created = now_local();
        record.message.clear();
        if (params.empty()) {
          record.message.assign(format);
        } else {
          log_detail::compose(record.message, format, params);
        }
        composed = true;
      }
      h->emit(record);
    }
  }
}

namespace {

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Registry {
  std::mutex mutex;
  Logger* root = nullptr;
  std::unordered_map<std::string, Logger*, NameHash, std::equal_to<>> loggers;
};

// Never destroyed: records may still be logged while static objects are torn down.
// The lock is held across fork(), so a forked child never inherits it taken.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                   [] { registry().mutex.unlock(); });
    return reg;
  }();
  return *r;
}

std::string_view parent_name(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

}  // namespace

Logger& get_logger(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.root == nullptr) r.root = new Logger("root", nullptr, LogLevel::Warning);
  if (name.empty()) return *r.root;
  if (auto it = r.loggers.find(name); it != r.loggers.end()) return *it->second;

  // Walk up to the nearest ancestor that exists, then create the missing ones downwards.
  std::vector<std::string_view> missing{name};
  Logger* parent = r.root;
  for (std::string_view up = parent_name(name); !up.empty(); up = parent_name(up)) {
    if (auto it = r.loggers.find(up); it != r.loggers.end()) {
      parent = it->second;
      break;
    }
    missing.push_back(up);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto* logger = new Logger(std::string(*it), parent, LogLevel::NotSet);
    r.loggers.emplace(logger->name(), logger);
    parent = logger;
  }
  return *parent;
}

}  // namespace ostrel

// Construction, strictness mode, registration, context access and error messages.
#include "ostrel/server/report_server.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {

constexpr const char* kModuleLogger = "zolt.ostrel.reportserver";
constexpr const char* kPackageLogger = "zolt.ostrel";
constexpr const char* kUnknownError = "Unknown error.";

const ArgRules kModeRules{{"mode", kMandatory, kText}};

constexpr ReportServer::ErrorMsgs kErrorMsgs = {{
    {"invalid_stop_request", "INVALID_STOP_REQUEST. Received stop request for %s in a %s context."},
    {"invalid_start_request", "INVALID_START_REQUEST. Cannot start %s context inside %s."},
    {"duplicate_id",
     "DUPLICATE_ID. A %s with ID %s already exists in %s. Attributes of the existing one will be updated."},
    {"no_initinfo", "NO_INITINFO. The current context %s does not have initinfo section."},
    {"no_runinfo", "NO_RUNINFO. The current context %s does not have runinfo section."},
    {"duplicate_infrahandler",
     "DUPLICATE_INFRAHANDLER. A(n) %s InfraHandlerSection named '%s' already exists in %s. "},
    {"invalid_operation", "INVALID_OPERATION. Cannot '%s' in %s."},
}};

// A value as messages write it: an element by its text form, none as "None".
std::string message_text(const Value& v) {
  if (v.is_node()) return v.as_node()->str();
  if (v.is_nil()) return "None";
  return plain_text(v);
}

// format with each "%s" replaced by the next text.
std::string fill(std::string_view format, const std::vector<std::string>& texts) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < texts.size()) {
      out += texts[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

// One process-shared integer in memory that forked children share with their creator.
class ReportServer::PortStore {
 public:
  PortStore() {
    void* p = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw OSError(std::error_code(errno, std::generic_category()).message());
    value_ = new (p) std::atomic<int32_t>(0);
  }
  PortStore(const PortStore&) = delete;
  PortStore& operator=(const PortStore&) = delete;
  ~PortStore() { munmap(value_, sizeof(std::atomic<int32_t>)); }

  int32_t load() const { return value_->load(); }
  void store(int32_t v) { value_->store(v); }

 private:
  static_assert(std::atomic<int32_t>::is_always_lock_free, "the port must be shareable across processes");
  std::atomic<int32_t>* value_;
};

ReportServer::ReportServer(std::string logsdir, std::string logfilename, bool verbose, int port)
    : clients_(verbose), verbose_(verbose) {
  // The registry above prints nothing while it is made, so the banner still comes first.
  if (verbose) {
    const std::string stars(80, '*');
    std::cout << stars << '\n' << "Starting ReportServer..." << '\n' << stars << std::endl;
  }
  ostrel_ = std::make_shared<Ostrel>();
  logsdir_ = std::move(logsdir);
  logfilename_ = std::move(logfilename);
  logfile_ = (std::filesystem::path(logsdir_) / logfilename_).string();

  std::error_code ec;
  if (!std::filesystem::exists(logsdir_, ec)) {
    std::filesystem::create_directories(logsdir_, ec);
    if (ec) throw OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": " + quote(logsdir_));
  }

  log_ = &get_logger(kModuleLogger);
  Logger& package = get_logger(kPackageLogger);
  package.add_handler(std::make_shared<TaskLogHandler>(logfile_));
  package.set_propagate(false);
  package.set_level(LogLevel::Debug);
  log_->info("ReportServer logger initialized");

  _port(port);
  unittest_ = false;
  strictness_ = Mode::Strict;
  svr_process_.reset();
  error_msgs_ = kErrorMsgs;
}

ReportServer::~ReportServer() = default;

int32_t ReportServer::_port() const { return port_ ? port_->load() : 0; }

void ReportServer::_port(int32_t port) {
  if (!port_) port_ = std::make_unique<PortStore>();
  port_->store(port);
}

std::string ReportServer::self_text() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "<ReportServer object at %p>", static_cast<const void*>(this));
  return buf;
}

Value ReportServer::set_mode(const Value& request) {
  const Mapping& args = request.as_map();
  ArgChecker::validate(kModeRules, args);
  std::string mode = args.find("mode")->as_text();
  for (char& c : mode) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  strictness_ = mode == "lenient" ? Mode::Lenient : Mode::Strict;
  return nullptr;
}

Value ReportServer::register_client(const Value& clienthost, const Value& pid, const Value& parenthost,
                                    const Value& parentpid) {
  return log_it("register_client", self_text(), List{clienthost, pid, parenthost, parentpid}, {}, [&] {
    clients_.add_client(clienthost, pid, parenthost, parentpid);
    return Value();
  });
}

Value ReportServer::get_stack_size(const Value&) { return clients_.get_num_ctxs(); }

NodePtr ReportServer::_get_current_context(const Value& clienthost, const Value& pid) const {
  return clients_.get_client_ctx(clienthost, pid);
}

void ReportServer::_push_context(NodePtr ctx, const Value& clienthost, const Value& pid) {
  clients_.push_client_ctx(clienthost, pid, std::move(ctx));
}

NodePtr ReportServer::_pop_context(const Value& clienthost, const Value& pid) {
  return clients_.pop_client_ctx(clienthost, pid);
}

std::string ReportServer::_error_msg(std::string_view err_type, const MsgValues& values, bool log_error) const {
  auto ctx = [](const std::optional<CtxRef>& v, const char* name) {
    if (!v) throw KeyError(name);
    return v->text();
  };
  auto val = [](const std::optional<Value>& v, const char* name) {
    if (!v) throw KeyError(name);
    return message_text(*v);
  };
  auto current = [&] {
    return CtxRef(_get_current_context(values.clienthost.value_or(nullptr), values.pid.value_or(nullptr))).text();
  };

  std::string message;
  const std::string_view* format = nullptr;
  for (const auto& [type, text] : error_msgs_) {
    if (type == err_type) format = &text;
  }
  if (!format) {
    message = kUnknownError;
  } else if (err_type == "invalid_stop_request" || err_type == "invalid_start_request") {
    std::string received = ctx(values.received_ctx, "received_ctx");
    message = fill(*format, {received, ctx(values.cur_ctx, "cur_ctx")});
  } else if (err_type == "duplicate_id") {
    std::string received = ctx(values.received_ctx, "received_ctx");
    std::string id = val(values.id, "id");
    message = fill(*format, {received, id, current()});
  } else if (err_type == "duplicate_infrahandler") {
    std::string tag = val(values.tag, "tag");
    std::string name = val(values.name, "name");
    message = fill(*format, {tag, name, current()});
  } else if (err_type == "invalid_operation") {
    std::string operation = val(values.operation, "operation");
    message = fill(*format, {operation, ctx(values.cur_ctx, "cur_ctx")});
  } else {  // no_initinfo, no_runinfo
    message = fill(*format, {current()});
  }
  if (log_error) log_->warning(message);
  return message;
}

std::string pad_number(const Value& number) {
  std::string text = number.is_text() ? number.as_text() : plain_text(number);
  if (text.size() >= 3) return text;
  size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  text.insert(at, 3 - text.size(), '0');
  return text;
}

}  // namespace ostrel

/*
 * Carries a request to the report server and brings the answer back: request() adds the caller's
 * identity to the members, call() encodes the method and its parameters as XML, Connection posts
 * the text, and the answer's body is decoded into a Value. The first call makes the Connection,
 * which later calls reuse, so constructing or moving an OrvClient does no network work.
 * Connection's own failures are told apart in post(): no HTTP answer at all, or one with a status
 * other than 200.
 */
#include "ostrel/client/orv_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <mutex>

#include <curl/curl.h>

#include "ostrel/client/cli_options.hpp"
#include "ostrel/core/node_name.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

namespace ostrel {

namespace {

// from_chars takes neither leading blanks nor a plus sign, and the test of end refuses trailing
// characters: "8080" gives 8080, while "8080x", "+80" and "70000" throw.
int port_of(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    throw ValueError("argument --port: invalid port: " + quote(text));
  }
  return port;
}

// libcurl may hand over one answer in several pieces, hence the append. Returning any other count
// than the one received would make it abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// Sockets are not handed to the programs that this process launches.
int close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  // The other descriptor flags are kept. If either fcntl fails, libcurl gives up the connection
  // and post() throws NoConnectionError.
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

}  // namespace

// One easy handle, so that libcurl keeps the connection open between requests.
class OrvClient::Connection {
 public:
  // port and pid name the server and this client when it cannot be reached.
  Connection(const std::string& servername, int port, std::string pid)
      : address_(servername + ":" + std::to_string(port)), url_("http://" + address_ + "/RPC2"),
        port_(port), pid_(std::move(pid)) {
    // The global setup must come before the first easy handle and is needed once per process,
    // however many Connections are made.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, "Content-Type: text/xml");
    headers_ = curl_slist_append(headers_, "Expect:");  // the body goes with the headers
    if (!curl_ || !headers_) throw OSError("libcurl could not be set up");
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    // libcurl keeps the pointer, not a copy, so the list must outlive the handle; the destructor
    // frees it last.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, "ostrel-orvclient");
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");  // the server is always reached directly
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl_, CURLOPT_SOCKOPTFUNCTION, close_on_exec);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_body);
    // The address of answer_ is registered once for all posts, so a Connection must stay where it
    // is. That is why it cannot be copied and OrvClient holds it by pointer.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }

  // Posts body and answers the body of the 200 answer.
  std::string post(const std::string& body) {
    // A failed post may have left part of an answer here.
    answer_.clear();
    // The body is not copied either; it has to live until curl_easy_perform returns. Its size is
    // given apart, so a zero byte would not cut it short.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    CURLcode code = curl_easy_perform(curl_);
    // This covers the transport only: an answer with status 500 still yields CURLE_OK and is
    // caught by the status test below.
    if (code != CURLE_OK) {
      throw NoConnectionError(port_, pid_, "Client process " + pid_ + " is not connected to server " + address_ +
                                               " (" + curl_easy_strerror(code) + ")");
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw ProtocolError(url_ + ": HTTP status " + std::to_string(status));
    return std::move(answer_);
  }

 private:
  std::string address_;
  std::string url_;
  int port_;
  std::string pid_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string answer_;
};

OrvClient::OrvClient(int port, std::string servername)
    : serverport_(port), servername_(std::move(servername)), clienthost_(node_name()),
      pid_(std::to_string(getpid())) {}

OrvClient OrvClient::create_from_cli(int argc, const char* const* argv) {
  std::vector<std::string_view> args = cli_args(argc, argv);
  std::optional<std::string> port = find_option(args, {"", "--port"});
  std::optional<std::string> servername = find_option(args, {"", "--servername"});
  // An empty name, as in "--servername=", is refused like a missing one.
  if (!port || !servername || servername->empty()) {
    throw ValueError("the server is named by --port PORT and --servername NAME");
  }
  return OrvClient(port_of(*port), *servername);
}

// Defaulted here because the unique_ptr needs the complete Connection to delete it, and the header
// only declares that class.
OrvClient::OrvClient(OrvClient&&) noexcept = default;
OrvClient& OrvClient::operator=(OrvClient&&) noexcept = default;
OrvClient::~OrvClient() = default;

void OrvClient::connect() { call("register_client", {clienthost_, pid_, clienthost_, std::to_string(getppid())}); }

Value OrvClient::request(std::string_view method, Mapping members) {
  members.set("clienthost", clienthost_);
  members.set("pid", pid_);
  return call(method, {std::move(members)});
}

// If making the Connection throws, connection_ stays null and the next call tries again. After a
// failed post it is kept, and libcurl reconnects when needed.
Value OrvClient::call(std::string_view method, const List& params) {
  if (!connection_) {
    connection_ = std::make_unique<Connection>(servername_, serverport_, pid_);
  }
  return rpc::parse_method_response(connection_->post(rpc::write_method_call(method, params)));
}

}  // namespace ostrel

// The report server object: the client registry, the root of the report tree, the
// strictness mode, the ancestry order of context kinds and the error-message table, with
// the requests that work on them. Created once in the job runner's process; the serving
// process inherits it and handles one request at a time, so nothing here is locked.
// Requests take their XML-RPC parameters as Values and answer a Value (nil for None).
// Each family of requests lives in its own source file.
// Tracing: a traced request traces itself (log_it around its body), so that the calls the
// server makes internally (forced closes, lenient recovery, a stop request applying its
// result through set_result) are traced too; the remote-request table registers every
// request without tracing of its own, so no call is traced twice.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/core/logging.hpp"
#include "ostrel/core/value.hpp"
#include "ostrel/ostrel.hpp"
#include "ostrel/rpc/peer_allow_list.hpp"
#include "ostrel/server/clients_tree.hpp"
#include "ostrel/server/context_kind.hpp"

namespace ostrel {

// The named values that a refused request hands to the invalid-request policy and that the
// error messages are filled from. An absent value (nullopt) differs from one given as none.
struct MsgValues {
  std::optional<CtxRef> cur_ctx = std::nullopt;
  std::optional<CtxRef> received_ctx = std::nullopt;
  std::optional<Value> clienthost = std::nullopt;
  std::optional<Value> pid = std::nullopt;
  std::optional<Value> client_pid = std::nullopt;  // read only when pid is absent
  std::optional<Value> id = std::nullopt;
  std::optional<Value> tag = std::nullopt;
  std::optional<Value> name = std::nullopt;
  std::optional<Value> operation = std::nullopt;
};

class ReportServer {
 public:
  // The strictness modes.
  struct Mode {
    static constexpr int Strict = 1;
    static constexpr int Lenient = 0;
  };

  // A request that closes the current context of the client its struct names.
  using StopRequest = Value (ReportServer::*)(const Value& request);
  using ErrorMsgs = std::array<std::pair<std::string_view, std::string_view>, 7>;

  // Creates logsdir when missing and sends everything logged under "zolt.ostrel" to the
  // file logfilename in it. Throws OSError when the directory or the file cannot be made.
  ReportServer(std::string logsdir, std::string logfilename, bool verbose = false, int port = 0);
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;
  virtual ~ReportServer();

  // --- Port store: shared with processes forked after construction -----------------
  int32_t _port() const;
  void _port(int32_t port);

  // --- Mode, registration, context access (report_server.cpp) -----------------------
  // {mode: "strict" | "lenient"} in any case; any other word selects strict.
  Value set_mode(const Value& request);
  // Registers (clienthost, pid) under (parenthost, parentpid); nil. Traced.
  Value register_client(const Value& clienthost, const Value& pid, const Value& parenthost,
                        const Value& parentpid);
  // The number of open contexts of all clients; the argument is ignored.
  Value get_stack_size(const Value& ignored);

  // These three throw UnknownClientError for an unknown or terminated client.
  NodePtr _get_current_context(const Value& clienthost, const Value& pid) const;
  void _push_context(NodePtr ctx, const Value& clienthost, const Value& pid);
  NodePtr _pop_context(const Value& clienthost, const Value& pid);

  // The message of err_type filled from values ("Unknown error." for an unknown type),
  // logged as a warning when log_error. Throws KeyError naming a value the message needs
  // and was not given, UnknownClientError when it needs the current context of a client
  // that is unknown or terminated.
  std::string _error_msg(std::string_view err_type, const MsgValues& values = {}, bool log_error = true) const;

  // --- Ranks and recovery (invalid_requests.cpp) -------------------------------------
  // True when elt1 encloses elt2 by rank; none encloses everything.
  bool _is_ancestor(const CtxRef& elt1, const CtxRef& elt2) const;
  // True when elt1 lies inside elt2 by rank; everything but none lies inside none.
  bool _is_descendant(const CtxRef& elt1, const CtxRef& elt2) const;
  // True for harness handlers, handler sections and clean sections.
  bool _is_leaf_ctx(const CtxRef& cur_ctx) const;
  // Lenient recovery from a stop request for received_ctx: closes the caller's own
  // contexts down to the requested kind, or only logs when the kinds cannot be ranked.
  void _handle_unexpected_stop(const Value& clienthost, const Value& pid, const CtxRef& received_ctx,
                               NodePtr cur_ctx = nullptr);
  // The invalid-request policy: logs the message of request_type, then in strict mode
  // raises InvalidOperationError (closing the client first for wrong starts and stops),
  // in lenient mode returns (recovering first from wrong stops). Unknown types are ignored.
  void _handle_invalid_request(std::string_view request_type, const MsgValues& values);

  // --- Forced close (forced_close.cpp) ------------------------------------------------
  // Closes every open context of the client and its descendants, descendants first, and
  // terminates them; nil. Throws UnknownClientError for an unknown or terminated client.
  Value stop_client(const Value& clienthost, const Value& pid);
  // Brings every descendant client back to its parent's current context, closing what it
  // holds above it with the result "errored"; nil. Failures are logged, not answered.
  Value stop_open_contexts(const Value& request);
  // The walk of stop_open_contexts from root, pre-order, through the tag table.
  void _stop_open_contexts(ClientNode* root);
  // Closes ctx, the current context of the client, through the stop request of its kind.
  void _stop_ctx(const NodePtr& ctx, const Value& clienthost, const Value& pid);

  // --- Section, common-section, subsection and step requests (section_requests.cpp,
  // step_requests.cpp). Each takes one request struct and answers nil, or what the
  // invalid-request policy answers; their stops are declared with the other stops below.
  // A section under the current testcase, subtest or test script.
  Value start_scriptsection(const Value& request);
  // The common sections of the current test script, opened through start_scriptsection.
  Value start_commonsetup(const Value& request);
  Value start_commonverify(const Value& request);
  Value start_commonmodify(const Value& request);
  Value start_commoncleanup(const Value& request);
  // A subsection under the current common section, found again by its name.
  Value start_sharedsubsection(const Value& request);
  // A step under the current subsection, step or section other than a common one.
  Value start_scriptstep(const Value& request);

  // --- Stop requests and set_result of the context families ---------------------------
  // Each acts on the current context of the client that its struct names and pops it.
  virtual Value stop_testsuite(const Value& request);
  virtual Value stop_jobrun(const Value& request);
  virtual Value stop_testscript(const Value& request);
  virtual Value stop_testcase(const Value& request);
  virtual Value stop_subtest(const Value& request);
  virtual Value stop_scriptsection(const Value& request);
  virtual Value stop_sharedsubsection(const Value& request);
  virtual Value stop_scriptstep(const Value& request);
  virtual Value stop_commonsetup(const Value& request);
  virtual Value stop_commonverify(const Value& request);
  virtual Value stop_commoncleanup(const Value& request);
  virtual Value stop_commonmodify(const Value& request);
  virtual Value stop_setuphandler(const Value& request);
  virtual Value stop_prerunhandler(const Value& request);
  virtual Value stop_postrunhandler(const Value& request);
  virtual Value stop_reporthandler(const Value& request);
  virtual Value stop_pretesthandler(const Value& request);
  virtual Value stop_posttesthandler(const Value& request);
  virtual Value stop_pretestcasehandler(const Value& request);
  virtual Value stop_posttestcasehandler(const Value& request);
  virtual Value stop_caseresulthandler(const Value& request);
  virtual Value stop_orvhandler(const Value& request);
  virtual Value stop_clean(const Value& request);
  virtual Value set_result(const Value& request);
  virtual Value _stop_infrahandlersection(const Value& clienthost, const Value& pid, const Value& tag = "");

  // --- Suite, job-run, test-script, testcase and subtest requests, results and attributes
  // (suite_requests.cpp, testcase_requests.cpp, result_requests.cpp). Each takes one
  // request struct and answers nil, or what the invalid-request policy answers.
  Value start_testsuite(const Value& request);
  Value start_jobrun(const Value& request);
  Value start_testscript(const Value& request);
  Value start_testcase(const Value& request);
  Value start_subtest(const Value& request);
  Value set_attribute(const Value& request);

  // --- Server process, connection test, report options --------------------------------
  // (server_process.cpp, option_requests.cpp; the remote table is remote_requests.cpp)
  // What start_server answers: the serving child's pid, its port and the host name.
  struct Started {
    pid_t pid;
    int32_t port;
    std::string host;
  };
  // Forks the serving child and waits, up to 30 one-second checks, until it has published
  // its port. Throws ServerNotStarted when it does not (the child is then ended), OSError
  // when it cannot fork. A started server answers the same triple again.
  Started start_server();
  // Serves in this process until the process ends: binds the host's node name and the
  // port in the store, publishes the bound port, takes the process title. Leaves only by
  // throwing: SystemExit (orphaned; status 0) or the error that ended serving.
  void run_server();
  // Ends the serving child and waits for it, then closes and removes every handler of
  // "zolt.ostrel". Throws AttributeError when no start has succeeded.
  void terminate_server();
  // The serving child's pid and host name; AttributeError before a successful start.
  pid_t pid() const;
  const std::string& host() const;
  // The port in the store.
  int32_t port() const { return _port(); }
  // The peers that run_server answers; the default is PeerAllowList::from_environment().
  void _set_allowed_peers(rpc::PeerAllowList peers) { allowed_peers_ = std::move(peers); }

  // True, and nothing else.
  Value test_connection();
  // Each takes one parameter of any kind, ignores it, sets one option of the current
  // suite and answers nil.
  Value enable_rerun(const Value& ignored);
  Value disable_rerun(const Value& ignored);
  Value enable_uniquetid(const Value& ignored);
  Value disable_uniquetid(const Value& ignored);
  Value enable_sort(const Value& ignored);
  Value disable_sort(const Value& ignored);
  Value enable_outofrange(const Value& ignored);
  Value disable_outofrange(const Value& ignored);
  Value enable_uniquesuites(const Value& ignored);
  Value disable_uniquesuites(const Value& ignored);
  Value enable_alignment(const Value& ignored);
  Value disable_alignment(const Value& ignored);
  Value enable_traceback(const Value& ignored);
  Value disable_traceback(const Value& ignored);
  Value disable_count_common_result_summary(const Value& ignored);
  // {errors: int, jobs: int}, both optional: stores the present ones in the suite's max
  // record; nil. A member of another type fails the check before anything is stored.
  Value set_max(const Value& request);

  // --- State -------------------------------------------------------------------------
  bool _isserverstarted() const { return isserverstarted_; }
  ClientsTree& _clients() { return clients_; }
  const ClientsTree& _clients() const { return clients_; }
  const std::shared_ptr<Ostrel>& _ostrel() const { return ostrel_; }
  bool _verbose() const { return verbose_; }
  const std::string& _logsdir() const { return logsdir_; }
  const std::string& _logfilename() const { return logfilename_; }
  const std::string& _logfile() const { return logfile_; }
  Logger& _log() const { return *log_; }
  bool _unittest() const { return unittest_; }
  int _strictness() const { return strictness_; }
  // The ancestry order: none, then the context kinds from the outermost inwards.
  const std::array<const CtxKind*, 8>& _hierarchy() const { return hierarchy_; }
  const ErrorMsgs& _error_msgs() const { return error_msgs_; }

  // What trace lines show for the server object.
  std::string self_text() const;

  // The directory of the developer programs, ending with "/": the setting
  // OSTREL_SCRIPTS_DIR, by default the directory of the running program.
  static std::string _serverlocation();

 protected:
  bool isserverstarted_ = false;

 private:
  class PortStore;

  // The rank of an operand's exact class in the ancestry order; nullopt for none and
  // for kinds without rank.
  std::optional<size_t> rank_of(const CtxRef& operand) const;
  // Closes what child holds above target; false when a close failed and was logged.
  bool close_contexts_above(ClientNode* child, const NodePtr& target);

  ClientsTree clients_;
  std::shared_ptr<Ostrel> ostrel_;
  bool verbose_;
  std::string logsdir_;
  std::string logfilename_;
  std::string logfile_;
  Logger* log_;
  std::unique_ptr<PortStore> port_;
  bool unittest_ = false;
  int strictness_ = Mode::Strict;
  std::optional<pid_t> svr_process_;  // the serving child, none until started
  std::array<const CtxKind*, 8> hierarchy_;
  ErrorMsgs error_msgs_;

  // Server process (server_process.cpp).
  std::optional<pid_t> serverpid_;
  std::optional<std::string> hostname_;
  std::optional<rpc::PeerAllowList> allowed_peers_;
  bool svr_reaped_ = false;  // the serving child has been waited for
  pid_t parent_pid_ = 0;     // in a forked child: the process that forked it
  int ready_fd_ = -1;        // in a forked child: told once the port is published
};

// number as text, zero-filled on the left (after a sign) to three characters.
std::string pad_number(const Value& number);

}  // namespace ostrel

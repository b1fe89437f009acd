// The client proxy of the developer programs: this process's link to a report server over
// XML-RPC on one HTTP/1.1 keep-alive connection. Each request travels as Python's
// xmlrpc.client sends it: one struct of the given members plus the caller's clienthost
// (this host's name) and pid (this process's id, as text). Not thread-safe; one per process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/core/value.hpp"

namespace ostrel {

// An HTTP answer other than 200 OK; its text names the address and the status.
class ProtocolError : public PlainError {
 public:
  using PlainError::PlainError;
  std::string type_name() const override { return "ProtocolError"; }
};

class OrvClient {
 public:
  // A proxy of the server at http://servername:port/RPC2; connects on the first request.
  OrvClient(int port, std::string servername);
  // The proxy named by "--port N" and "--servername NAME" on a program's command line;
  // other arguments are set aside. Throws ValueError when either is missing or the port
  // is no integer from 1 to 65535.
  static OrvClient create_from_cli(int argc, const char* const* argv);
  OrvClient(OrvClient&&) noexcept;
  OrvClient& operator=(OrvClient&&) noexcept;
  ~OrvClient();

  // Registers this process with the server under the client that launched it: its parent
  // process on this host. The first client to register becomes the root.
  void connect();

  // Sends method with one struct: members, then clienthost and pid. Answers the server's
  // answer. Throws Fault for a fault answer, NoConnectionError when the server cannot be
  // reached, ProtocolError for an HTTP refusal, rpc::XmlRpcError for an unreadable answer.
  Value request(std::string_view method, Mapping members = {});
  // Sends method with params as they stand; answers and throws as request does.
  Value call(std::string_view method, const List& params);

  // One operation per request that the developer programs send, named like the request.
#define OSTREL_ORV_REQUEST(name) \
  Value name(Mapping members = {}) { return request(#name, std::move(members)); }
  OSTREL_ORV_REQUEST(start_testsuite)
  OSTREL_ORV_REQUEST(stop_testsuite)
  OSTREL_ORV_REQUEST(add_zolt_packages)
  OSTREL_ORV_REQUEST(set_vantry)
  OSTREL_ORV_REQUEST(start_clean)
  OSTREL_ORV_REQUEST(stop_clean)
  OSTREL_ORV_REQUEST(set_initinfo)
  OSTREL_ORV_REQUEST(set_runinfo)
  OSTREL_ORV_REQUEST(set_zolt)
  OSTREL_ORV_REQUEST(start_jobrun)
  OSTREL_ORV_REQUEST(stop_jobrun)
  OSTREL_ORV_REQUEST(start_testscript)
  OSTREL_ORV_REQUEST(stop_testscript)
  OSTREL_ORV_REQUEST(start_commonsetup)
  OSTREL_ORV_REQUEST(stop_commonsetup)
  OSTREL_ORV_REQUEST(start_sharedsubsection)
  OSTREL_ORV_REQUEST(stop_sharedsubsection)
  OSTREL_ORV_REQUEST(start_testcase)
  OSTREL_ORV_REQUEST(stop_testcase)
  OSTREL_ORV_REQUEST(start_subtest)
  OSTREL_ORV_REQUEST(stop_subtest)
  OSTREL_ORV_REQUEST(start_scriptsection)
  OSTREL_ORV_REQUEST(stop_scriptsection)
  OSTREL_ORV_REQUEST(start_pretestcasehandler)
  OSTREL_ORV_REQUEST(stop_pretestcasehandler)
  OSTREL_ORV_REQUEST(set_result)
  OSTREL_ORV_REQUEST(add_userfield)
  OSTREL_ORV_REQUEST(add_checkpoint)
  OSTREL_ORV_REQUEST(get_tc_result)
  OSTREL_ORV_REQUEST(get_summary_detail)
  OSTREL_ORV_REQUEST(set_summary)
  OSTREL_ORV_REQUEST(generate_xml_reports)
#undef OSTREL_ORV_REQUEST

  // What a launching program hands on to the programs it starts.
  int _serverport() const { return serverport_; }
  const std::string& _servername() const { return servername_; }
  // What every request struct carries.
  const std::string& clienthost() const { return clienthost_; }
  const std::string& pid() const { return pid_; }

 private:
  class Connection;

  int serverport_;
  std::string servername_;
  std::string clienthost_;
  std::string pid_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace ostrel

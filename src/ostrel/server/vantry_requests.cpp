// The Vantry requests: the settings stored during the run (set_vantry, set_vantryextra),
// the records of the whole job, and the result file with its optional import.
#include "ostrel/core/text.hpp"
#include "ostrel/reports/vantry_export.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "ostrel/toplevel/field_names.hpp"
#include "vantryclient/importer.hpp"
#include "vantryclient/result_file.hpp"

namespace ostrel {

namespace {

constexpr const char* kLeftOut = "The member %s is not handed to the Vantry importer: its --%s is given once, "
                                 "from the request's own settings.";

// The struct's member name, removed from it; fallback when it has none.
Value take(Mapping& args, std::string_view name, Value fallback) {
  if (Value* v = args.find(name)) {
    // Moved out before the erase, because v points into args.
    fallback = std::move(*v);
    args.erase(name);
  }
  return fallback;
}

// The members besides the caller's identity.
Mapping without_client(Mapping args) {
  // args is the function's own copy, so the caller's members keep both entries.
  args.erase("clienthost");
  args.erase("pid");
  return args;
}

}  // namespace

Value ReportServer::set_vantryextra(const Value& request) {
  ContextRequest req(*this, request, client_rules());
  auto test = req.current_as<BaseCaseResult>();
  if (!test) return req.refuse_operation(" set custom vantry attributes ");
  // The result stores each member it is given as an attribute and throws on one that is no text,
  // so the client's identity must not reach it.
  test->set_vantryextra(without_client(req.args()));
  return nullptr;
}

Value ReportServer::set_vantry(const Value& request) {
  ContextRequest req(*this, request, client_rules());
  // The suite is searched for starting at the current context, so the request also works while a
  // script or testcase is open, unlike set_zolt, which needs the suite itself to be current.
  auto* suite = nearest<TestSuite>(req.current().get());
  if (!suite) return req.refuse_operation(" set vantry ");
  suite->vantry().set_args(without_client(req.args()));
  return nullptr;
}

Value ReportServer::generate_vantry_results() {
  VantryResults records = vantry_results(*state_.ostrel);
  List results;
  for (const vantry::ResultRecord& r : records.results) results.push_back(r.fields());
  // The three parts are told apart by position: global record, list of results, summary.
  return List{records.global.fields(), std::move(results), records.summary.fields()};
}

Value ReportServer::get_vantry_resultrecord(const Value& test) { return vantry_resultrecord(test).fields(); }

// Writes the result file first and imports it only on a truthy post. The answer is nil without an
// import, true after one and false when it throws a std::exception; a failure to write the file is
// not caught here.
Value ReportServer::generate_vantry_report(const Value& request) {
  return log_it("generate_vantry_report", self_text(), request.is_nil() ? List{} : List{request}, {}, [&]() -> Value {
    Mapping args = request.is_nil() ? Mapping{} : without_client(request.as_map());
    // Each take also removes its member, so that args holds only the leftovers when it goes to
    // call_importer as the last argument.
    const std::string prefix = plain_text(take(args, "filename", "vantry"));
    VantryResults records = vantry_results(*state_.ostrel);
    vantry::write_vantry_file(state_.logsdir, prefix, records.global, records.results, records.summary);
    if (!take(args, "post", false).truthy()) return nullptr;

    state_.log->info("Uploading results to Vantry. Might take some time...");
    const TestSuite& suite = state_.ostrel->testsuite();
    // Falls back from the request to the suite's stored dnsname, then to nil; a dns that is
    // present but not truthy counts as missing.
    Value dns = take(args, "dns", nullptr);
    if (!dns.truthy()) {
      const Value* dnsname = suite.vantry().find(field::dnsname);
      dns = dnsname ? *dnsname : Value();
    }
    Value user = take(args, "vantry_user", nullptr);
    if (!user.truthy()) user = suite.initinfo().get(field::submitter);
    Value kelos_commands_file = take(args, "kelos_commands_file", nullptr);
    Value folder = take(args, "folder", nullptr);
    Value config_id = take(args, "config_id", nullptr);
    Value importer_options = take(args, "importer_options", nullptr);
    // call_importer leaves these out: each of its own arguments is given once.
    for (std::string_view own : vantry::kImporterOptions)
      if (args.find(own)) state_.log->warning(kLeftOut, own, own);
    try {
      // Same logsdir and prefix as for write_vantry_file above, so the path names the file just
      // written.
      vantry::call_importer(vantry::vantry_file_path(state_.logsdir, prefix), dns, user, kelos_commands_file, folder,
                            config_id, importer_options, args);
      return true;
    } catch (const std::exception&) {
      return false;  // a failed import is no fault; the trace shows the answer
    }
  });
}

}  // namespace ostrel

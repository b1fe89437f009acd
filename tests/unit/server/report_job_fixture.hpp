// A real report server for the report-writer tests: the job runner "h"/"1" and a
// test-script client "h"/"2" under it, request helpers that build a job the way clients
// report one, and the means to pin every time of the tree so that reports compare exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/core/datetime.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "server_fixture.hpp"
#include "test_util.hpp"

namespace ostrel::testing {

class ReportJobTest : public ClientPairTest {
 protected:
  void SetUp() override {
    ClientPairTest::SetUp();
    log_ = (dir_ / "script.log").string();
    std::ofstream(log_) << "log of the scripts\n";
  }

  template <class T>
  T& current_as(const char* pid) {
    auto* e = dynamic_cast<T*>(current(pid).get());
    if (!e) throw std::logic_error("unexpected current context");
    return *e;
  }

  static Mapping result(const char* value) { return Mapping{{"result", Mapping{{"value", value}}}}; }

  // The suite and its job run, by the job runner.
  void open_job(const char* jobname = "nightly") {
    s().start_testsuite(req("1", {{"jobname", jobname}, {"submitter", "me"}, {"archivefile", "a.zip"}}));
    s().start_jobrun(req("1"));
  }
  // A test script of the client h/2.
  TestScript& open_script(const char* taskid) {
    s().start_testscript(req("2", {{"logfilepath", log_}, {"taskid", taskid}}));
    return current_as<TestScript>("2");
  }
  CaseResult& open_testcase(const char* tcid, Mapping members = {}) {
    members.set("tcid", tcid);
    members.set("logfilepath", log_);
    s().start_testcase(req("2", std::move(members)));
    return current_as<CaseResult>("2");
  }
  ScriptSection& open_common(const char* kind, Mapping members = {}) {
    members.set("logfilepath", log_);
    Value r = req("2", std::move(members));
    if (std::string(kind) == "setup") s().start_commonsetup(r);
    if (std::string(kind) == "cleanup") s().start_commoncleanup(r);
    if (std::string(kind) == "verify") s().start_commonverify(r);
    return current_as<ScriptSection>("2");
  }
  ScriptSection& open_section(const char* sectionid) {
    s().start_scriptsection(req("2", {{"sectionid", sectionid}, {"logfilepath", log_}}));
    return current_as<ScriptSection>("2");
  }
  ScriptStep& open_step(const char* id, const char* name) {
    s().start_scriptstep(
        req("2", {{"id", id}, {"index", "1"}, {"logfilepath", log_}, {"name", name}, {"continue_", false}}));
    return current_as<ScriptStep>("2");
  }

  // Every date-time of the tree becomes at, every duration d.
  void pin_times(DateTime at, Duration d = Duration{0}) {
    std::vector<OstrelNode*> todo{s().state().ostrel.get()};
    while (!todo.empty()) {
      OstrelNode* n = todo.back();
      todo.pop_back();
      for (const auto& [name, value] : n->own_fields()) {
        if (value.is_datetime()) n->set(name, at);
        if (value.is_duration()) n->set(name, d);
        if (value.is_node()) todo.push_back(value.as_node().get());
        if (value.is_list())
          for (const Value& m : value.as_list())
            if (m.is_node()) todo.push_back(m.as_node().get());
      }
    }
  }
  static DateTime at(int hour, int minute, int second, int us = 0) {
    return make_datetime({2024, 5, 17, hour, minute, second, us});
  }

  // The bytes of the file name in the log directory.
  std::string read(const std::string& name) const { return read_file(dir_ / name); }

  // The golden file name beside these tests, after OSTREL_UPDATE_GOLDEN=1 has made it text.
  static std::string golden(const char* name, const std::string& text) {
    const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "golden" / name;
    if (const char* update = std::getenv("OSTREL_UPDATE_GOLDEN"); update && std::string(update) == "1")
      std::ofstream(path, std::ios::binary) << text;
    return read_file(path);
  }

  std::string log_;
};

}  // namespace ostrel::testing

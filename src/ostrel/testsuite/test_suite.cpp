#include "ostrel/testsuite/test_suite.hpp"

#include "ostrel/core/error.hpp"
#include "ostrel/testsuite/mail_file.hpp"

namespace ostrel {

TestSuite::TestSuite() : OstrelNode("testsuite") {
  set(field::initinfo, std::make_shared<TsInitInfo>());
  set(field::archivefile, "");
  set(field::mailfiles, List{});
  set(field::jobrun, std::make_shared<JobRun>());
  set(field::clean, nullptr);
  set(field::setuphandlers, List{});
  set(field::prerunhandlers, List{});
  set(field::postrunhandlers, List{});
  set(field::reporthandler, nullptr);
  set(field::abort, nullptr);
  set(field::summary, std::make_shared<Summary>());
  set(field::vantry, std::make_shared<Vantry>());
  set(field::starttime, nullptr);
  set(field::stoptime, nullptr);
  set(field::runtime, nullptr);
}

const std::vector<Name>* TestSuite::children_list() const {
  static const std::vector<Name> children{"initinfo",        "archivefile",   "mailfiles", "starttime",
                                          "setuphandlers",   "prerunhandlers", "jobrun",    "postrunhandlers",
                                          "reporthandler",   "clean",         "abort",     "summary",
                                          "stoptime",        "runtime"};
  return &children;
}

void TestSuite::set_args(const Mapping& kwargs) {
  const Value* mail = kwargs.find("mailFiles");
  if (mail && !mail->is_nil() && !mail->is_list())
    throw TypeError("mailFiles must be a list of file paths, not '" + std::string(kind_name(*mail)) + "'");
  const Value* abort = kwargs.find("abort");
  if (abort && !abort->is_nil() && !abort->is_map())
    throw TypeError("abort must be a struct, not '" + std::string(kind_name(*abort)) + "'");

  // Check the abort record before anything is stored.
  std::shared_ptr<SuiteHalt> fresh_halt;
  if (abort && abort->is_map()) {
    if (SuiteHalt* halt = this->abort()) {
      halt->set_args(abort->as_map());
    } else {
      fresh_halt = std::make_shared<SuiteHalt>();
      fresh_halt->set_args(abort->as_map());
    }
  }
  if (fresh_halt) set(field::abort, std::move(fresh_halt));
  if (mail && mail->is_list()) {
    List& files = get_own(field::mailfiles).as_list();
    for (const Value& path : mail->as_list()) {
      auto file = std::make_shared<MailFile>();
      file->set(field::location, path);
      files.push_back(std::move(file));
    }
  }
  store_present(kwargs, {field::archivefile});
}

OstrelNode* TestSuite::get_infrahandler(Name tag, const Value& name) const {
  for (const char* list : {"setuphandlers", "prerunhandlers", "postrunhandlers"}) {
    for (const Value& h : get(list).as_list()) {
      auto* n = h.node_as<OstrelNode>();
      if (n && n->get_tag() == tag && n->find(field::name) && *n->find(field::name) == name) return n;
    }
  }
  auto* report = node<OstrelNode>(field::reporthandler);
  if (report && report->get_tag() == tag && report->find(field::name) && *report->find(field::name) == name)
    return report;
  return nullptr;
}

}  // namespace ostrel

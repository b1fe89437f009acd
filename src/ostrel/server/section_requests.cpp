// Script-section requests (sections of testcases, subtests and test scripts) and the
// common-section requests, which open and close the four common sections of a test
// script through them.
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

const ArgRules kStartSectionRules =
    with_client({{"sectionid", kMandatory, kText}, {"logfilepath", kMandatory, kText}},
                {{"extra", kOptional, kDict}, {"description", kOptional, kText}});

const ArgRules kStartCommonRules =
    with_client({{"logfilepath", kMandatory, kText}}, {{"name", kOptional, kText}, {"module", kOptional, kText},
                                                       {"description", kOptional, kText}, {"path", kOptional, kText}});

const ArgRules kStartCommonCleanupRules = with_client({{"logfilepath", kMandatory, kText}},
                                                      {{"extra", kOptional, kDict}, {"description", kOptional, kText}});

const CtxKind& section_kind() { return CtxKind::of<ScriptSection>(); }

// The duplicate test and the creation of start_scriptsection, on a parent of either kind
// (both offer the same pair of operations). Returns the new section, or nullptr when the
// request has ended: a duplicate reported, or the parent refused the section.
template <class Parent>
std::shared_ptr<ScriptSection> add_section(Parent& parent, const ContextRequest& req, Value& answer) {
  const Value& sectionid = *req.arg("sectionid");
  if (ScriptSection* existing = parent.get_scriptsection(sectionid)) {
    existing->set_args(req.args());
    answer = req.report_duplicate(section_kind(), sectionid);
    return nullptr;
  }
  std::shared_ptr<ScriptSection> section = parent.add_scriptsection(req.args());
  if (!section) answer = req.refuse_start(section_kind());
  return section;
}

// start_common*: the test script must be current; start_scriptsection does the rest. With
// describe, a description sent along is set on the new section through set_attribute.
Value start_common(ReportServer& server, const Value& request, const ArgRules& rules, std::string_view sectionid,
                   bool describe) {
  ContextRequest req(server, request, rules);
  Value args = req.request();
  args.as_map().set("sectionid", Value(sectionid));
  if (!req.current_as<TestScript>()) return req.refuse_start(section_kind());

  server.start_scriptsection(args);

  const Value* description = req.arg("description");
  // Only a section that was opened gets it: a duplicate took the description with the
  // rest of the struct, and a refused section leaves the test script current.
  if (describe && description && server.state().current_context(req.clienthost(), req.pid()) != req.current()) {
    Value attribute = Mapping{{"pid", req.pid()}, {"clienthost", req.clienthost()}, {"description", *description}};
    server.set_attribute(attribute);
  }
  return nullptr;
}

// stop_common*: the current context must bear the tag; stop_scriptsection closes it with
// the struct unchanged, so a result is applied there, once.
Value stop_common(ReportServer& server, const Value& request, const ArgRules& rules, std::string_view tag) {
  ContextRequest req(server, request, rules);
  if (!req.current()) throw no_attribute("NoneType", "tag");
  if (req.current()->get_tag().str() != tag) return req.refuse_stop(section_kind());
  server.stop_scriptsection(request);
  return nullptr;
}

}  // namespace

Value ReportServer::start_scriptsection(const Value& request) {
  return traced_request(*this, "start_scriptsection", request, [&]() -> Value {
    ContextRequest req(*this, request, kStartSectionRules);
    Value answer;
    std::shared_ptr<ScriptSection> section;
    if (auto testcase = req.current_as<BaseCaseResult>()) {
      section = add_section(*testcase, req, answer);
    } else if (auto script = req.current_as<TestScript>()) {
      section = add_section(*script, req, answer);
    } else {
      return req.refuse_start(section_kind());
    }
    if (!section) return answer;
    return req.open(section);
  });
}

Value ReportServer::stop_scriptsection(const Value& request) {
  return traced_request(*this, "stop_scriptsection", request, [&]() -> Value {
    ContextRequest req(*this, request, client_result_rules());
    if (!req.current_as<ScriptSection>()) return req.refuse_stop(section_kind());
    return req.close();
  });
}

#define OSTREL_COMMON_REQUESTS(kind, tag, start_rules, stop_rules, describe)                      \
  Value ReportServer::start_##kind(const Value& request) {                                        \
    return traced_request(*this, "start_" #kind, request,                                         \
                          [&] { return start_common(*this, request, start_rules, tag, describe); }); \
  }                                                                                               \
  Value ReportServer::stop_##kind(const Value& request) {                                         \
    return traced_request(*this, "stop_" #kind, request,                                          \
                          [&] { return stop_common(*this, request, stop_rules, tag); });           \
  }

OSTREL_COMMON_REQUESTS(commonsetup, section_tag::kCommonSetup, kStartCommonRules, client_result_rules(), true)
OSTREL_COMMON_REQUESTS(commonverify, section_tag::kCommonVerify, kStartCommonRules, client_rules(), false)
OSTREL_COMMON_REQUESTS(commonmodify, section_tag::kCommonModify, kStartCommonRules, client_rules(), false)
OSTREL_COMMON_REQUESTS(commoncleanup, section_tag::kCommonCleanup, kStartCommonCleanupRules, client_rules(), false)

#undef OSTREL_COMMON_REQUESTS

}  // namespace ostrel

// Shared-subsection and step requests: subsections open inside the common sections,
// steps inside subsections, steps and the other sections; steps nest without limit.
#include <algorithm>

#include "ostrel/log_file.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"
#include "ostrel/testscript/result.hpp"

namespace ostrel {

namespace {

const ArgRules kStartSubSectionRules = with_client(
    {}, {{"logfilepath", kOptional, kText}, {"variance", kOptional, kText}, {"name", kMandatory, kText},
         {"xref", kOptional, kDict}, {"id", kOptional, kDict}, {"module", kOptional, kText},
         {"description", kOptional, kText}, {"path", kOptional, kText}});

const ArgRules kStartStepRules =
    with_client({{"id", kMandatory, kText}, {"index", kMandatory, kText}, {"logfilepath", kMandatory, kText},
                 {"name", kMandatory, kText}, {"continue_", kMandatory, kBool}});

const CtxKind& subsection_kind() { return CtxKind::of<SharedSubSection>(); }
const CtxKind& step_kind() { return CtxKind::of<ScriptStep>(); }

bool is_subsection_parent(const ScriptSection& section) {
  const auto& tags = SharedSubSection::valid_parents;
  return std::find(tags.begin(), tags.end(), section.get_tag().str()) != tags.end();
}

// The context as a holder of new steps: a subsection, a step, or a section that is not
// one of the common sections (those hold subsections instead); nullptr for any other.
StepHolder* step_parent(OstrelNode* ctx) {
  if (auto* sub = dynamic_cast<SharedSubSection*>(ctx)) return sub;
  if (auto* step = dynamic_cast<ScriptStep*>(ctx)) return step;
  if (auto* section = dynamic_cast<ScriptSection*>(ctx)) {
    if (!ScriptSection::is_common_section_tag(section->get_tag().str())) return section;
  }
  return nullptr;
}
}  // namespace

Value ReportServer::start_sharedsubsection(const Value& request) {
  return traced_request(*this, "start_sharedsubsection", request, [&]() -> Value {
    ContextRequest req(*this, request, kStartSubSectionRules);
    auto section = req.current_as<ScriptSection>();
    if (!section || !is_subsection_parent(*section)) return req.refuse_start(subsection_kind());

    const Value& name = *req.arg("name");
    if (SharedSubSection* existing = section->get_sharedsubsection(name)) {
      existing->set_args(req.args());
      return req.report_duplicate(subsection_kind(), name);
    }
    std::shared_ptr<SharedSubSection> sub = section->add_sharedsubsection(req.args());
    // The member's presence decides, whatever it holds; else the section's own file.
    const Value* logfilepath = req.arg("logfilepath");
    req.parent_then_slice(*sub, ContextRequest::path_text(logfilepath ? *logfilepath
                                                      : section->node<LogFile>(field::logfile)->filepath()));
    return req.push(sub);
  });
}

Value ReportServer::stop_sharedsubsection(const Value& request) {
  return traced_request(*this, "stop_sharedsubsection", request, [&]() -> Value {
    ContextRequest req(*this, request, client_result_rules());
    if (!req.current_as<SharedSubSection>()) return req.refuse_stop(subsection_kind());
    return req.close();
  });
}

Value ReportServer::start_scriptstep(const Value& request) {
  return traced_request(*this, "start_scriptstep", request, [&]() -> Value {
    ContextRequest req(*this, request, kStartStepRules);
    StepHolder* parent = step_parent(req.current().get());
    if (!parent) return req.refuse_start(step_kind());

    const Value& id = *req.arg("id");
    if (ScriptStep* existing = parent->get_scriptstep(id)) {
      existing->set_args(req.args());
      return req.report_duplicate(step_kind(), id);
    }
    return req.open(parent->add_scriptstep(req.args()));
  });
}

Value ReportServer::stop_scriptstep(const Value& request) {
  return traced_request(*this, "stop_scriptstep", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    auto step = req.current_as<ScriptStep>();
    if (!step) return req.refuse_stop(step_kind());

    // The result goes onto the step as sent: not lower-cased, not counted.
    if (const Value* result = req.arg("result"))
      step->node<Result>(field::result)->set_args(Result::members_of(*result));
    return req.close_without_result();
  });
}

}  // namespace ostrel

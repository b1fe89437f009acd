/*
 * Answers questions about context kinds from one static table: how to close a context, which kind
 * may stand above another and which kinds are leaves. Lookups by element or tag return pointers
 * into that table, and the hierarchy is derived from its ranks. Closing and leaf tests on an
 * element accept derived classes, while rank comparisons need the exact class, so a kind can be
 * closable and still have no place in the hierarchy.
 */
#include "ostrel/server/context_kinds.hpp"

#include <optional>
#include <string>
#include <unordered_map>

#include "ostrel/server/report_server.hpp"

namespace ostrel {

std::span<const ContextKindRow> context_kinds() {
  using S = ReportServer;
  using enum Closing;
  using namespace section_tag;
  using namespace handler_tag;
  // Row order matters, because lookups take the first match. Rank 0 means no rank, and rows that
  // share a rank must share a class, since the hierarchy keeps one kind for each rank. The used
  // ranks must run from 1 without a gap.
  static const ContextKindRow rows[] = {
      // class, tags, rank, leaf, stop request, how forced closes call it
      {CtxKind::of<TestSuite>(), {"testsuite"}, 1, false, &S::stop_testsuite},
      {CtxKind::of<JobRun>(), {"jobrun"}, 2, false, &S::stop_jobrun},
      {CtxKind::of<TestScript>(), {"testscript"}, 3, false, &S::stop_testscript},
      {CtxKind::of<CaseResult>(), {"testcase"}, 4, false, &S::stop_testcase},
      {CtxKind::of<SubCaseResult>(), {"subtest"}, 5, false, &S::stop_subtest},
      // The setup and cleanup sections of testcases and subtests close as script sections.
      {CtxKind::of<ScriptSection>(), {"section", "setup", "cleanup"}, 6, false, &S::stop_scriptsection},
      {CtxKind::of<ScriptSection>(), {kCommonSetup}, 6, false, &S::stop_commonsetup, ResultFirst},
      {CtxKind::of<ScriptSection>(), {kCommonVerify}, 6, false, &S::stop_commonverify, ResultFirst},
      {CtxKind::of<ScriptSection>(), {kCommonModify}, 6, false, &S::stop_commonmodify, ResultFirst},
      {CtxKind::of<ScriptSection>(), {kCommonCleanup}, 6, false, &S::stop_commoncleanup, ResultFirst},
      {CtxKind::of<SharedSubSection>(), {"subSection"}, 7, false, &S::stop_sharedsubsection},
      {CtxKind::of<ScriptStep>(), {"step"}, 0, false, &S::stop_scriptstep},
      {CtxKind::of<OrvHandler>(), {OrvHandler::kTag}, 0, true, &S::stop_orvhandler},
      {CtxKind::of<InfraHandlerSection>(), {kSetupHandler}, 0, true, &S::stop_setuphandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kPrerunHandler}, 0, true, &S::stop_prerunhandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kPostrunHandler}, 0, true, &S::stop_postrunhandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kReportHandler}, 0, true, &S::stop_reporthandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kPretestHandler}, 0, true, &S::stop_pretesthandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kPosttestHandler}, 0, true, &S::stop_posttesthandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kPretestcaseHandler}, 0, true, &S::stop_pretestcasehandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kPosttestcaseHandler}, 0, true, &S::stop_posttestcasehandler, OwnTag},
      {CtxKind::of<InfraHandlerSection>(), {kCaseresultHandler}, 0, true, &S::stop_caseresulthandler, OwnTag},
      {CtxKind::of<Clean>(), {Clean::kTag}, 0, true, &S::stop_clean},
  };
  return rows;
}

// Only the class is looked at, not the tag: a ScriptSection gets the "section" row whatever its
// tag. kind_row_of_tag tells such rows apart.
const ContextKindRow* kind_row_of(const OstrelNode& ctx) {
  for (const ContextKindRow& row : context_kinds()) {
    if (row.kind.holds(ctx)) return &row;
  }
  return nullptr;
}

const ContextKindRow* kind_row_of_tag(std::string_view tag) {
  static const auto by_tag = [] {
    std::unordered_map<std::string_view, const ContextKindRow*> index;
    for (const ContextKindRow& row : context_kinds()) {
      // emplace keeps the first row for a repeated tag. The keys are views, so the tag texts must
      // live as long as this static index.
      for (std::string_view t : row.tags) index.emplace(t, &row);
    }
    return index;
  }();
  auto it = by_tag.find(tag);
  return it == by_tag.end() ? nullptr : it->second;
}

void stop_ctx(ReportServer& server, const NodePtr& ctx, const Value& clienthost, const Value& pid) {
  const ContextKindRow* row = ctx ? kind_row_of(*ctx) : nullptr;
  if (!row) return;
  // All the InfraHandlerSection rows match the same class, so the row found says nothing about
  // which handler is open; the element's own tag does. Calling row->stop here would always ask for
  // the setup handler.
  if (row->closing == Closing::OwnTag) {
    server._stop_infrahandlersection(clienthost, pid, ctx->get_tag().str());
  } else {
    (server.*row->stop)(Mapping{{"clienthost", clienthost}, {"pid", pid}});
  }
}

const std::vector<const CtxKind*>& context_hierarchy() {
  static const std::vector<const CtxKind*> order = [] {
    // Slot 0 is a null filler so that a rank can serve as the index; ranks 1 to 7 give a vector of
    // eight entries.
    std::vector<const CtxKind*> kinds{nullptr};
    for (const ContextKindRow& row : context_kinds()) {
      if (row.rank == 0) continue;
      if (kinds.size() <= row.rank) kinds.resize(row.rank + 1);
      kinds[row.rank] = &row.kind;
    }
    return kinds;
  }();
  return order;
}

namespace {

// The rank of an operand's exact class; nullopt for none and for kinds without rank.
std::optional<size_t> rank_of(const CtxRef& operand) {
  const std::type_info* type = operand.exact_type();
  if (!type) return std::nullopt;
  const auto& order = context_hierarchy();
  // Starts at 1 to pass over the null slot. A class derived from a ranked one matches nothing and
  // has no rank.
  for (size_t rank = 1; rank < order.size(); ++rank) {
    if (order[rank]->type() == *type) return rank;
  }
  return std::nullopt;
}

}  // namespace

// None stands above everything, even another none. Otherwise both need a rank: TestSuite (1) is an
// ancestor of CaseResult (4), while equal ranks give false, as does a ScriptStep on either side.
bool is_ancestor(const CtxRef& elt1, const CtxRef& elt2) {
  if (elt1.is_none()) return true;
  if (elt2.is_none()) return false;
  auto r1 = rank_of(elt1), r2 = rank_of(elt2);
  return r1 && r2 && *r1 < *r2;
}

// Not the plain negation of is_ancestor: two contexts of equal rank are neither. Anything but none
// is below none, even a kind without rank.
bool is_descendant(const CtxRef& elt1, const CtxRef& elt2) {
  if (elt1.is_none()) return false;
  if (elt2.is_none()) return true;
  auto r1 = rank_of(elt1), r2 = rank_of(elt2);
  return r1 && r2 && *r1 > *r2;
}

bool is_leaf_ctx(const CtxRef& ctx) {
  for (const ContextKindRow& row : context_kinds()) {
    if (!row.leaf) continue;
    // An element may be of a derived class, but a bare kind must equal the row's kind; none
    // matches no row and ends as false.
    if (ctx.element() ? row.kind.holds(*ctx.element()) : ctx.kind() && *ctx.kind() == row.kind) return true;
  }
  return false;
}

}  // namespace ostrel

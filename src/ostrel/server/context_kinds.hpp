// The context kinds of the report server, one row each: the element class, the tags its
// elements carry, its rank in the ancestry order, whether it is a leaf, and the stop request
// that closes it. The ranks, the leaf test, the kind dispatch and the tag walk of the forced
// closes read this table and nothing else. The table is constant; any thread may read it.
//
// To add a kind: include its element header below, declare its stop request in
// report_server.hpp and add one row to the table in context_kinds.cpp. Rows are tried in
// table order by the kind dispatch, so a class comes before the classes derived from it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/clean.hpp"
#include "ostrel/handlers.hpp"
#include "ostrel/server/context_kind.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/script_section.hpp"
#include "ostrel/testscript/script_step.hpp"
#include "ostrel/testscript/shared_sub_section.hpp"
#include "ostrel/testscript/sub_case_result.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/testsuite/job_run.hpp"
#include "ostrel/testsuite/test_suite.hpp"

namespace ostrel {

class ReportServer;

// A request that closes the current context of the client its struct names.
using StopRequest = Value (ReportServer::*)(const Value& request);

// How the forced closes call a row's stop request.
enum class Closing {
  // With the client's struct, its result member included.
  Struct,
  // The tag walk applies the result through set_result first and then stops without it,
  // so that the result is counted once (the common sections).
  ResultFirst,
  // The kind dispatch closes the element through _stop_infrahandlersection with the
  // element's own tag (the handler sections).
  OwnTag,
};

struct ContextKindRow {
  const CtxKind& kind;
  // The tags that the tag walk of stop_open_contexts closes through `stop`.
  std::vector<std::string_view> tags;
  // Place in the ancestry order, from the outermost (1) inwards; 0 for no rank.
  size_t rank;
  // A leaf sits in several kinds of context and never encloses another.
  bool leaf;
  StopRequest stop;
  Closing closing = Closing::Struct;
};

// Every row, in dispatch order.
std::span<const ContextKindRow> context_kinds();
// The first row whose class ctx is of (or derives from), or nullptr.
const ContextKindRow* kind_row_of(const OstrelNode& ctx);
// The row that lists tag, or nullptr.
const ContextKindRow* kind_row_of_tag(std::string_view tag);

// The kind dispatch: closes ctx, the current context of the client, through the stop
// request of the first row that holds it (with a struct of clienthost and pid only), or
// through _stop_infrahandlersection with ctx's tag; nothing for none and other kinds.
// What the stop request raises passes through.
void stop_ctx(ReportServer& server, const NodePtr& ctx, const Value& clienthost, const Value& pid);

// The ancestry order: none (nullptr), then the ranked kinds from the outermost inwards.
const std::vector<const CtxKind*>& context_hierarchy();
// True when elt1 encloses elt2 by rank; none encloses everything. An element ranks by its
// exact class.
bool is_ancestor(const CtxRef& elt1, const CtxRef& elt2);
// True when elt1 lies inside elt2 by rank; everything but none lies inside none.
bool is_descendant(const CtxRef& elt1, const CtxRef& elt2);
// True for a leaf context: an element of a leaf kind (or derived from one), or that kind.
bool is_leaf_ctx(const CtxRef& ctx);

}  // namespace ostrel

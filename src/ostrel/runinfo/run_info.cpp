/*
 * Collects what requests report about a run into lists of texts and records. set_args looks at
 * each member on its own, so one request can add to several lists.
 */
#include "ostrel/runinfo/run_info.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/run_items.hpp"
#include "ostrel/runinfo/abort.hpp"
#include "ostrel/runinfo/user_field.hpp"

namespace ostrel {

RunInfo::RunInfo() : OstrelNode("runinfo") {
  set(field::comments, nullptr);
  set(field::diags, nullptr);
  set(field::errors, nullptr);
  set(field::userfields, List{});
  set(field::aborts, List{});
  set(field::pauses, List{});
}

// item_tag counts only when the list is first made; later calls return the same list.
PlainList& RunInfo::text_list(Name field, Name item_tag) {
  Value& list = get_own(field);
  if (list.is_nil()) list = std::make_shared<PlainList>(item_tag);
  return *list.node_as<PlainList>();
}

// Looks at keys only: a null comment gives true here, though set_args adds nothing for it.
bool RunInfo::uses_any(const Mapping& kwargs) {
  for (const char* key : {"comment", "diag", "error", "userField", "abort", "pause", "unpause"})
    if (kwargs.contains(key)) return true;
  return false;
}

void RunInfo::set_args(const Mapping& kwargs) {
  auto text_of = [](const Value& v) { return plain_text(v); };
  if (const Value* v = kwargs.find("comment"); v && !v->is_nil()) comments().append(text_of(*v));
  if (const Value* v = kwargs.find("diag"); v && !v->is_nil()) diags().append(text_of(*v));
  if (const Value* v = kwargs.find("error"); v && !v->is_nil()) errors().append(text_of(*v));
  if (const Value* v = kwargs.find("userField"); v && v->is_map()) {
    const Mapping& uf = v->as_map();
    Mapping args;
    // UserField's constructor reads the name from attrs, so a request's {name: "a", value: 1}
    // becomes {attrs: {name: "a"}, value: 1}.
    if (const Value* name = uf.find("name")) args.set("attrs", Mapping{{"name", *name}});
    if (const Value* value = uf.find("value")) args.set("value", *value);
    get_own(field::userfields).as_list().push_back(std::make_shared<UserField>(args));
  }
  if (const Value* v = kwargs.find("abort"); v && v->is_map()) {
    auto abort = std::make_shared<Abort>();
    abort->set_args(v->as_map());
    get_own(field::aborts).as_list().push_back(abort);
  }
  if (const Value* v = kwargs.find("pause"); v && v->is_map()) {
    auto pause = std::make_shared<Pause>();
    // The record is filled before it joins the list, so a throw here leaves the list as it was.
    pause->set_args(v->as_map());
    get_own(field::pauses).as_list().push_back(std::move(pause));
  }
  // unpause ends the latest pause that is still running.
  if (const Value* v = kwargs.find("unpause"); v && v->truthy()) {
    List& pauses = get_own(field::pauses).as_list();
    for (auto it = pauses.rbegin(); it != pauses.rend(); ++it) {
      auto* pause = it->node_as<Pause>();
      if (pause && !pause->isstopped()) {
        pause->stop();
        break;
      }
    }
  }
}

}  // namespace ostrel

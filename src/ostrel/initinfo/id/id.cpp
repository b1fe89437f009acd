/*
 * Holds the id as an attribute and its companions as fields, and reports id changes to a watcher.
 * A request is checked by check_args, then stored by store_args, which sends the name through
 * set_name so that the watcher is not bypassed.
 */
#include "ostrel/initinfo/id/id.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/initinfo/id/id_vantry.hpp"
#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

Id::Id() : OstrelNode("id") {
  // Four texts and vantry make five; the name is an attribute and takes no field.
  reserve_fields(5);
  attrs().set("name", "");
  set(field::idtypechoice, "");
  set(field::idtypevalue, "");
  set(field::variance, "");
  set(field::testplan, "");
  set_shared_record<IdVantry>(field::vantry);
}

namespace {
const NestedRecord<Id> kNested[] = {
    {"vantry", IdVantry::check_args, [](Id& id, const Mapping& m) { id.vantry().store_args(m); }},
};
}  // namespace

// Only vantry is checked ahead; the texts are dealt with while storing.
void Id::check_args(const Mapping& kwargs) { check_nested(kwargs, kNested); }

void Id::store_args(const Mapping& kwargs) {
  if (std::optional<Value> name = text_or_leave_out(*this, kwargs, "name", TextPlace::Attribute)) set_name(*name);
  store_texts(*this, kwargs, {field::idtypechoice, field::idtypevalue, field::variance, field::testplan});
  store_nested(*this, kwargs, kNested);
}

void Id::set_name(const Value& id) {
  if (!watcher_) {
    attrs().set("name", id);
    return;
  }
  const Value* old = attrs().find("name");
  // Copied, since old points into the attributes that the next set changes.
  Value old_id = old ? *old : Value();
  attrs().set("name", id);
  // Called after the set, so a watcher reading id.name() already sees the new id.
  watcher_->id_changed(*this, old_id);
}

std::string Id::name() const {
  const Value* v = get_attrs()->find("name");
  return v ? plain_text(*v) : "";
}

}  // namespace ostrel

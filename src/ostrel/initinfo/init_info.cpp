/*
 * Gathers what a request says about a test into one element with its child records. Checking runs
 * first over the log file and the nested records, and storing follows only when they all pass, so
 * a late refusal leaves nothing half stored.
 */
#include "ostrel/initinfo/init_info.hpp"

#include "ostrel/initinfo/dut.hpp"
#include "ostrel/initinfo/interface.hpp"
#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

InitInfo::InitInfo() : OstrelNode("initinfo") {
  // One id, eight texts, and interface, dut, logfile and xref: 1 + 8 + 4 = 13. Raise it when
  // adding a field.
  reserve_fields(13);
  set(field::id, std::make_shared<Id>());
  for (const char* name : {"name", "description", "pargs", "swversion", "hwversion", "fwversion",
                           "tstversion", "platform"})
    set(name, "");
  set_shared_record<Interface>(field::interface);
  set_shared_record<DUT>(field::dut);
  set(field::logfile, std::make_shared<LogFile>());
  set_shared_record<XRef>(field::xref);
}

namespace {
// These store into the existing records. Putting a new Id in place would lose the watcher set on
// the old one.
const NestedRecord<InitInfo> kNested[] = {
    {"xref", XRef::check_args, [](InitInfo& info, const Mapping& m) { info.xref().store_args(m); }},
    {"id", Id::check_args, [](InitInfo& info, const Mapping& m) { info.id().store_args(m); }},
};
}  // namespace

void InitInfo::check_args(const Mapping& kwargs) {
  // Checked apart from kNested because a log file may be a plain text as well as a mapping.
  if (const Value* log = kwargs.find("logfile")) LogFile::check_request(*log);
  check_nested(kwargs, kNested);
}

void InitInfo::store_args(const Mapping& kwargs) {
  store_texts(*this, kwargs, {field::name, field::description, field::pargs, field::swversion, field::hwversion,
                              field::fwversion, field::tstversion, field::platform});
  // The whole record is replaced, here and for dut, so a pointer kept to the earlier one no longer
  // shows the current value.
  if (const Value* v = single_or_leave_out(*this, kwargs, "interface"))
    set(field::interface, std::make_shared<Interface>(*v));
  if (const Value* v = single_or_leave_out(*this, kwargs, "dut")) set(field::dut, std::make_shared<DUT>(*v));
  if (const Value* log = kwargs.find("logfile")) logfile().set_from_request(*log);
  store_nested(*this, kwargs, kNested);
}

}  // namespace ostrel

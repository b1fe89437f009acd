#include "ostrel/initinfo/init_info.hpp"

#include "ostrel/initinfo/dut.hpp"
#include "ostrel/initinfo/interface.hpp"
#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

InitInfo::InitInfo() : OstrelNode("initinfo") {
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

void InitInfo::set_args(const Mapping& kwargs) {
  // The records that check their members check them all before anything is stored.
  const Value* log = kwargs.find("logfile");
  if (log) LogFile::check_request(*log);
  if (const Mapping* xref = kwargs.find_mapping("xref")) XRef::check_args(*xref);
  if (const Mapping* id = kwargs.find_mapping("id")) Id::check_args(*id);
  store_texts(*this, kwargs, {field::name, field::description, field::pargs, field::swversion, field::hwversion,
                              field::fwversion, field::tstversion, field::platform});
  if (const Value* v = single_member(*this, kwargs, "interface"))
    set(field::interface, std::make_shared<Interface>(*v));
  if (const Value* v = single_member(*this, kwargs, "dut")) set(field::dut, std::make_shared<DUT>(*v));
  if (log) logfile().set_from_request(*log);
  if (const Mapping* xref = struct_member(*this, kwargs, "xref")) this->xref().set_args(*xref);
  if (const Mapping* id = struct_member(*this, kwargs, "id")) this->id().set_args(*id);
}

}  // namespace ostrel

#include "ostrel/initinfo/init_info.hpp"

#include "ostrel/initinfo/dut.hpp"
#include "ostrel/initinfo/interface.hpp"
#include "ostrel/utils/arg_checker.hpp"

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
  static const ArgRules rules{{"logfile", kOptional, kTextOrDict}};
  ArgChecker::validate(rules, kwargs);
  const Value* log = kwargs.find("logfile");
  if (log) LogFile::check_request(*log);
  store_present(kwargs, {field::name, field::description, field::pargs, field::swversion, field::hwversion,
                         field::fwversion, field::tstversion, field::platform});
  if (const Value* v = kwargs.find("interface")) set(field::interface, std::make_shared<Interface>(*v));
  if (const Value* v = kwargs.find("dut")) set(field::dut, std::make_shared<DUT>(*v));
  if (log) logfile().set_from_request(*log);
  if (const Value* xref = kwargs.find("xref"); xref && xref->is_map()) this->xref().set_args(xref->as_map());
  if (const Value* id = kwargs.find("id"); id && id->is_map()) this->id().set_args(id->as_map());
}

}  // namespace ostrel

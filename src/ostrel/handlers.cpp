/*
 * Fills both kinds of handler element at construction, so that names, times and run fields can be
 * read before any handler has run. Each constructor reads the clock twice and stores the
 * difference as the runtime, normally close to zero until the times are renewed. An OrvHandler
 * gets its texts later through set_args, whereas an InfraHandlerSection settles its name at once
 * through name_for.
 */
#include "ostrel/handlers.hpp"

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

OrvHandler::OrvHandler(Name tag) : OstrelNode(tag.empty() ? Name(kTag) : tag) {
  DateTime start = now_local();
  DateTime stop = now_local();
  set(field::starttime, start);
  set(field::name, "");
  set(field::condition, "");
  set(field::runinfo, nullptr);
  set(field::stoptime, stop);
  set(field::runtime, stop - start);
}

void OrvHandler::set_args(const Mapping& kwargs) {
  static const ArgRules rules{
      {"name", kOptional, kText},
      {"condition", kOptional, kText},
  };
  ArgChecker::validate(rules, kwargs);
  // Keep this list in step with the rules: a name added only there would be checked but not
  // stored.
  store_present(kwargs, {field::name, field::condition});
}

InfraHandlerInitInfo::InfraHandlerInitInfo() : OstrelNode("initinfo") {
  set(field::logfile, std::make_shared<LogFile>());
}

InfraHandlerSection::InfraHandlerSection(Name tag, const Value& name)
    : OstrelNode(tag.empty() ? Name(kTag) : tag) {
  DateTime start = now_local();
  DateTime stop = now_local();
  // Made before any field is set, because the runinfo() and initinfo() accessors dereference what
  // these fields hold.
  auto runinfo = std::make_shared<RunInfo>();
  auto initinfo = std::make_shared<InfraHandlerInitInfo>();
  set(field::name, name_for(name));
  set(field::starttime, start);
  set(field::initinfo, std::move(initinfo));
  set(field::runinfo, std::move(runinfo));
  set(field::error, nullptr);
  set(field::stoptime, stop);
  set(field::runtime, stop - start);
}

Value InfraHandlerSection::name_for(const Value& name) {
  bool unnamed = name.nil_or_empty_text();
  return unnamed ? Value(kNoName) : name;
}

std::string InfraHandlerSection::str() const {
  return "InfraHandlerSection(tag='" + get_tag().str() + "', name='" + plain_text(name()) + "')";
}

}  // namespace ostrel

#include "ostrel/handlers.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

OrvHandler::OrvHandler() : OstrelNode("orvhandler") {}

InfraHandlerSection::InfraHandlerSection(Name tag, const Value& name) : OstrelNode(tag) { set("name", name); }

std::string InfraHandlerSection::str() const {
  return "InfraHandlerSection(tag='" + get_tag().str() + "', name='" + plain_text(get("name")) + "')";
}

}  // namespace ostrel

#include "ostrel/vantry/vantry.hpp"

#include "ostrel/vantry/vantry_attribute.hpp"

namespace ostrel {

Vantry::Vantry() : OstrelNode("vantry") {
  set("dnsname", "");
  set("post", nullptr);
  set("bgPost", false);
  set("attributes", List{});
}

void Vantry::set_args(const Mapping& kwargs) {
  store_present(kwargs, {"dnsname", "bgPost"});
  if (const Value* attributes = kwargs.find("attributes"); attributes && attributes->is_list()) {
    List& list = get_own("attributes").as_list();
    for (const Value& a : attributes->as_list()) {
      if (!a.is_map()) continue;
      Mapping args;
      if (const Value* name = a.as_map().find("name")) args.set("attrs", Mapping{{"name", *name}});
      if (const Value* value = a.as_map().find("value")) args.set("value", *value);
      list.push_back(std::make_shared<VantryAttribute>(args));
    }
  }
}

}  // namespace ostrel

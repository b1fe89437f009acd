/*
 * The named form delegates to the positional one, where only nil is replaced: 0 stays 0, unlike in
 * DUT.
 */
#include "ostrel/initinfo/interface.hpp"

#include "ostrel/initinfo/one_value_args.hpp"

namespace ostrel {

Interface::Interface(const Value& itf_name) : OstrelNode("interface") {
  set(field::value, itf_name.is_nil() ? Value("") : itf_name);
}

Interface::Interface(const Mapping& kwargs) : Interface(single_named_arg(kwargs, "itf_name", "Interface")) {}

}  // namespace ostrel

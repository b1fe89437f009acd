/*
 * The named form unpacks its argument and delegates to the positional one, so both apply the same
 * truth test.
 */
#include "ostrel/initinfo/dut.hpp"

#include "ostrel/initinfo/one_value_args.hpp"

namespace ostrel {

DUT::DUT(const Value& value) : OstrelNode("dut") { set(field::value, value.truthy() ? value : Value("")); }

DUT::DUT(const Mapping& kwargs) : DUT(single_named_arg(kwargs, "value", "DUT")) {}

}  // namespace ostrel

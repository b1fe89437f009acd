/*
 * Construction, updates and XML output all go to the named_value functions, which work on this
 * node; the class itself only supplies the element name "attribute".
 */
#include "ostrel/vantry/vantry_attribute.hpp"

#include "ostrel/runinfo/named_value.hpp"

namespace ostrel {

VantryAttribute::VantryAttribute(const Mapping& kwargs) : OstrelNode("attribute") {
  named_value::init(*this, kwargs);
}

void VantryAttribute::set_args(const Mapping& kwargs) { named_value::set_args(*this, kwargs); }

void VantryAttribute::generate_dom(XmlNode parent) const { named_value::generate_dom(*this, parent); }

}  // namespace ostrel

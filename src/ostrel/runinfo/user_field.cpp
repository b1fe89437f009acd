/*
 * Ties the user field class to the shared named-value functions, which do the storing, checking
 * and writing for its "userField" tag.
 */
#include "ostrel/runinfo/user_field.hpp"

#include "ostrel/runinfo/named_value.hpp"

namespace ostrel {

UserField::UserField(const Mapping& kwargs) : OstrelNode("userField") { named_value::init(*this, kwargs); }

void UserField::set_args(const Mapping& kwargs) { named_value::set_args(*this, kwargs); }

void UserField::generate_dom(XmlNode parent) const { named_value::generate_dom(*this, parent); }

}  // namespace ostrel

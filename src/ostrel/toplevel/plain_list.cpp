/*
 * Items are written in list order, and an empty list adds no element.
 */
#include "ostrel/toplevel/plain_list.hpp"

namespace ostrel {

void PlainList::generate_dom(XmlNode parent) const {
  for (const auto& item : items) parent.add_child(get_tag()).set_text(item);
}

}  // namespace ostrel

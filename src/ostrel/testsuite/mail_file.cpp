/*
 * Holds one location text, empty at first, and writes it as a single element.
 */
#include "ostrel/testsuite/mail_file.hpp"

#include "ostrel/core/text.hpp"

namespace ostrel {

MailFile::MailFile() : OstrelNode("mailFile") { set(field::location, ""); }

void MailFile::generate_dom(XmlNode parent) const {
  parent.add_child(get_tag()).set_text(plain_text(location()));
}

}  // namespace ostrel

#include "ostrel/ostrel.hpp"

#include <cstdlib>

namespace ostrel {

std::string schema_base_url() {
  const char* env = std::getenv("OSTREL_SCHEMA_BASE_URL");
  return env && *env ? env : "http://www.ostrel.org";
}

Ostrel::Ostrel() : OstrelNode("ostrel") {
  set(kTestsuite, std::make_shared<TestSuite>());
  std::string ns = schema_base_url() + "/xml/schema/ostrel";
  nsmap_.set("xmlns", ns);
  nsmap_.set("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  nsmap_.set("xmlns:schemaLocation", ns + ".xsd");
  set(field::NSMAP, nsmap_);
  set(field::_dom_root, nullptr);
}

XmlDocPtr Ostrel::generate_dom() {
  // Let go of the last tree first: unless a caller still holds it, its memory serves the new one.
  dom_doc_.reset();
  auto doc = std::make_shared<XmlDoc>();
  XmlNode root = doc->make_node(get_tag());
  for (const auto& [k, v] : nsmap_) root.set_attr(k, v.as_text());
  testsuite().generate_dom(root);
  dom_doc_ = doc;
  return doc;
}

void Ostrel::generate_dom(XmlNode parent) const {
  XmlNode root = parent.add_child(get_tag());
  for (const auto& [k, v] : nsmap_) root.set_attr(k, v.as_text());
  testsuite().generate_dom(root);
}

}  // namespace ostrel

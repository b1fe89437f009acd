#include "ostrel/log_file.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel {

LogFile::LogFile() : LogFile(Mapping{}) {}

LogFile::LogFile(const Mapping& kwargs) : OstrelNode("logfile") {
  attrs().set("begin", 0);
  attrs().set("size", -1);
  set(field::filepath, "");
  if (const Value* path = kwargs.find("filepath")) set(field::filepath, *path);
}

void LogFile::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  for (const auto& [k, v] : get_unicode_attrs()) node.set_attr(k, v.as_text());
  node.set_text(get_file_name(plain_text(get(field::filepath))));
}

}  // namespace ostrel

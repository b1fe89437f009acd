#include "ostrel/tsinitinfo/zolttree/zolt_package.hpp"

namespace ostrel {

ZoltPackage::ZoltPackage(const Mapping& kwargs) : OstrelNode("package") {
  set("name", nullptr);
  set("version", nullptr);
  store_present(kwargs, {"name", "version"});
}

void ZoltPackage::set_args(const Mapping& kwargs) { store_present(kwargs, {"name", "version"}); }

}  // namespace ostrel

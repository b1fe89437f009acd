#include "ostrel/run_items.hpp"

namespace ostrel {

XRef::XRef() : XRef(Mapping{}) {}
XRef::XRef(const Mapping& kwargs) : OstrelNode("xref") {
  set("file", "");
  set("line", "");
  store_present(kwargs, {"file", "line"});
}
void XRef::set_args(const Mapping& kwargs) { store_present(kwargs, {"file", "line"}); }

Pause::Pause() : OstrelNode("pause") {}
void Pause::set_args(const Mapping& kwargs) { store_present(kwargs, {"condition", "pausefile"}); }

}  // namespace ostrel

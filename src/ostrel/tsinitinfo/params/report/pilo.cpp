#include "ostrel/tsinitinfo/params/report/pilo.hpp"

namespace ostrel {

Pilo::Pilo(const Mapping& kwargs) : OstrelNode("pilo") {
  set("alignment", nullptr);
  set("traceback", nullptr);
  for (const char* name : {"alignment", "traceback"})
    if (const Value* v = kwargs.find(name); v && v->is_bool()) set(name, *v);
}

void Pilo::set_args(const Mapping& kwargs) { store_present(kwargs, {"alignment", "traceback"}); }

}  // namespace ostrel

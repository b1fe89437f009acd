#include "ostrel/tsinitinfo/params/params.hpp"

#include "ostrel/toplevel/request_members.hpp"

namespace ostrel {

Params::Params() : OstrelNode("params") {
  set(field::rerun, false);
  set(field::uniquetid, false);
  set(field::cli, "");
  set(field::report, std::make_shared<ReportParams>());
  set(field::max, std::make_shared<MaxCount>());
}

void Params::check_args(const Mapping& kwargs) {
  ReportParams::check_args(kwargs);
  if (const Mapping* report = kwargs.find_mapping("report")) ReportParams::check_args(*report);
  MaxCount::check_args(kwargs);
  if (const Mapping* max = kwargs.find_mapping("max")) MaxCount::check_args(*max);
}

void Params::set_args(const Mapping& kwargs) {
  check_args(kwargs);
  store_switches(*this, kwargs, {field::rerun, field::uniquetid});
  store_texts(*this, kwargs, {field::cli});
  // The members of the two records come directly in the struct or in a struct of their own.
  report().set_args(kwargs);
  if (const Mapping* report = struct_member(*this, kwargs, "report")) this->report().set_args(*report);
  max().set_args(kwargs);
  if (const Mapping* max = struct_member(*this, kwargs, "max")) this->max().set_args(*max);
}

}  // namespace ostrel

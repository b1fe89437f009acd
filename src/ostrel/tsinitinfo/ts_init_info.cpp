#include "ostrel/tsinitinfo/ts_init_info.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

TsInitInfo::TsInitInfo() : OstrelNode("initinfo") {
  for (const char* name : {"name", "jobid", "submitter", "image", "release", "testbed"}) set(name, "");
  set(field::hosts, std::make_shared<PlainList>("host"));
  set(field::params, std::make_shared<Params>());
  set(field::zolt, std::make_shared<ZoltTree>());
}

void TsInitInfo::set_args(const Mapping& kwargs) {
  static const ArgRules rules{{"host", kOptional, kText}, {"params", kOptional, kDict}, {"zolt", kOptional, kDict}};
  ArgChecker::validate(rules, kwargs);
  const Value* params = kwargs.find("params");
  if (params && params->is_map()) Params::check_args(params->as_map());
  store_present(kwargs, {field::name, field::jobid, field::submitter, field::image, field::release, field::testbed});
  if (const Value* hosts = kwargs.find("hosts")) {
    if (hosts->is_list()) {
      for (const Value& h : hosts->as_list()) this->hosts().append(plain_text(h));
    } else if (!hosts->is_nil()) {
      this->hosts().append(plain_text(*hosts));
    }
  }
  if (const Value* host = kwargs.find("host"); host && host->is_text()) hosts().append(host->as_text());
  if (params && params->is_map()) this->params().set_args(params->as_map());
  if (const Value* zolt = kwargs.find("zolt"); zolt && zolt->is_map()) this->zolt().set_args(zolt->as_map());
}

}  // namespace ostrel

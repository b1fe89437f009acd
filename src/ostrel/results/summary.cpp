/*
 * Keeps the nine result counters as element fields and lets the counter base class compute on them
 * through find_counter. Reads of total and success_rate reach class_default, which works them out
 * from the counters at that moment. set_args overwrites counters from a request, and the two DOM
 * writers emit them under different tags and orders.
 */
#include "ostrel/results/summary.hpp"

#include "ostrel/core/text.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {

const ArgRules& summary_rules() {
  static const ArgRules rules{
      {"aborted", kOptional, kTextOrInt}, {"passed", kOptional, kTextOrInt},  {"passx", kOptional, kTextOrInt},
      {"failed", kOptional, kTextOrInt},  {"blocked", kOptional, kTextOrInt}, {"skipped", kOptional, kTextOrInt},
      {"errored", kOptional, kTextOrInt}, {"never_ran", kOptional, kTextOrInt}, {"unknown", kOptional, kTextOrInt},
  };
  return rules;
}

// The text of a value as the summary element writes it: "None" for none.
void add_value_text(XmlNode parent, Name child, const Value& v) { parent.add_child(child).set_text(plain_text(v)); }
}  // namespace

// ExternalStorage leaves the base class's own map empty, so these fields are the only store;
// increment throws KeyError for a counter missing here.
Summary::Summary() : OstrelNode("summary"), ResultCounter(ExternalStorage{}) {
  for (const char* name : {"aborted", "passed", "passx", "blocked", "skipped", "errored", "failed", "unknown",
                           "never_ran"})
    set(name, 0);
}

// total and success_rate are not found here, so operator[] computes them and increment refuses
// them with KeyError.
const Value* Summary::find_counter(std::string_view name) const {
  for (std::string_view counter : kCounters)
    if (counter == name) return find(Name(name));
  return nullptr;
}

const Value* Summary::class_default(Name name) const {
  if (name == field::total) {
    // A pointer must be returned, so the number lives in a member that the next read overwrites.
    // With passed 3, passx 1, failed 1 and the rest 0, total is 5 and success_rate 80.0.
    total_ = total();
    return &total_;
  }
  if (name == field::success_rate) {
    success_rate_ = success_rate();
    return &success_rate_;
  }
  return OstrelNode::class_default(name);
}

void Summary::set_args(const Mapping& kwargs) {
  // Text counters are accepted: "7" adds 7 to the total, "abc" adds 0.
  ArgChecker::validate(summary_rules(), kwargs);
  store_present(kwargs, {field::aborted, field::passed, field::passx, field::failed, field::blocked, field::skipped,
                         field::errored, field::unknown, field::never_ran});
}

void Summary::generate_dom(XmlNode parent) const {
  XmlNode node = parent.add_child(get_tag());
  for (const auto& [k, v] : get_unicode_attrs()) node.set_attr(k, v.as_text());
  add_value_text(node, "abort", get(field::aborted));
  add_value_text(node, "pass", get(field::passed));
  add_value_text(node, "passx", get(field::passx));
  add_value_text(node, "fail", get(field::failed));
  add_value_text(node, "block", get(field::blocked));
  add_value_text(node, "skip", get(field::skipped));
  add_value_text(node, "error", get(field::errored));
  generate_simple_elt_dom(node, "never_ran");
  generate_simple_elt_dom(node, "unknown");
  add_value_text(node, field::total, total());
  add_value_text(node, field::success_rate, success_rate());
}

void Summary::generate_resultsonly_dom(XmlNode parent) const {
  for (const char* name : {"aborted", "passed", "passx", "failed", "blocked", "skipped", "errored", "unknown",
                           "never_ran", "total", "success_rate"})
    generate_simple_elt_dom(parent, name);
}

}  // namespace ostrel

#include "ostrel/results/result_counter.hpp"

#include <string>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel::results {

namespace {
int64_t count_of(const Value* v) {
  if (!v) return 0;
  if (v->is_int() || v->is_bool()) return v->as_int();
  if (v->is_text()) return parse_int(v->as_text()).value_or(0);
  return 0;
}
}  // namespace

ResultCounter::ResultCounter() {
  for (std::string_view name : kCounters) counters_.set(name, 0);
}

const Value* ResultCounter::find_counter(std::string_view name) const { return counters_.find(name); }

Value ResultCounter::operator[](std::string_view name) const {
  if (const Value* v = find_counter(name)) return *v;
  if (name == "total") return total();
  if (name == "success_rate") return success_rate();
  throw KeyError(std::string(name));
}

Value& ResultCounter::counter(std::string_view name) {
  if (Value* v = find_counter(name)) return *v;
  throw KeyError(std::string(name));
}

void ResultCounter::increment(std::string_view name, int64_t n) {
  Value& v = counter(name);
  if (v.is_int() || v.is_bool()) {
    v = v.as_int() + n;
    return;
  }
  if (v.is_text()) throw TypeError("can only concatenate str (not \"int\") to str");
  throw TypeError(std::string("unsupported operand type(s) for +=: '") + kind_name(v) + "' and 'int'");
}

int64_t ResultCounter::count(std::string_view name) const { return count_of(find_counter(name)); }

int64_t ResultCounter::total() const {
  int64_t sum = 0;
  for (std::string_view name : kCounters) sum += count_of(find_counter(name));
  return sum;
}

double ResultCounter::success_rate() const {
  int64_t all = total();
  if (all == 0) return 0.0;
  return 100.0 * static_cast<double>(count_of(find_counter("passed")) + count_of(find_counter("passx"))) /
         static_cast<double>(all);
}

Mapping ResultCounter::to_mapping() const {
  Mapping out;
  for (std::string_view name : kCounters)
    if (const Value* v = find_counter(name)) out.set(name, *v);
  return out;
}

}  // namespace ostrel::results

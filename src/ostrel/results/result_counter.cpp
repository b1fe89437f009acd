#include "ostrel/results/result_counter.hpp"

#include <optional>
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

// The number a counter counts on from: an integer, or a text of decimal digits (which a
// set_summary may have stored); TypeError for anything else.
int64_t count_base(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_text()) {
    const std::string& text = v.as_text();
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (auto number = digits ? parse_int(text) : std::nullopt) return *number;
    throw TypeError("can only concatenate str (not \"int\") to str");
  }
  throw TypeError(std::string("unsupported operand type(s) for +=: '") + kind_name(v) + "' and 'int'");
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
  v = count_base(v) + n;
}

void ResultCounter::check_increment(std::string_view name) const {
  const Value* v = find_counter(name);
  if (!v) throw KeyError(std::string(name));
  count_base(*v);
}

int64_t ResultCounter::count(std::string_view name) const { return count_of(find_counter(name)); }

int64_t ResultCounter::total() const {
  int64_t sum = 0;
  for (std::string_view name : kCounters) sum += count(name);
  return sum;
}

double ResultCounter::success_rate() const {
  int64_t all = total();
  if (all == 0) return 0.0;
  return 100.0 * static_cast<double>(count("passed") + count("passx")) / static_cast<double>(all);
}

Mapping ResultCounter::to_mapping() const {
  Mapping out;
  for (std::string_view name : kCounters)
    if (const Value* v = find_counter(name)) out.set(name, *v);
  return out;
}

}  // namespace ostrel::results

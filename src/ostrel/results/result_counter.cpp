#include "ostrel/results/result_counter.hpp"

#include <limits>
#include <optional>
#include <string>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/utils/package_utils.hpp"

namespace ostrel::results {

namespace {

// The counter or sum that would leave 64 bits, above the limit or below it.
OverflowError past_limit(std::string_view name, bool below = false) {
  return OverflowError("the counter " + quote(name) +
                       (below ? " cannot count below " + std::to_string(std::numeric_limits<int64_t>::min())
                              : " cannot count past " + std::to_string(std::numeric_limits<int64_t>::max())));
}

int64_t count_of(const Value* v) {
  if (!v) return 0;
  if (v->is_int() || v->is_bool()) return v->as_int();
  if (v->is_text()) return parse_int(v->as_text()).value_or(0);
  return 0;
}

// The counter's value after adding n: it counts on from an integer, or from a text of
// decimal digits (which a set_summary may have stored); TypeError for anything else, and
// OverflowError when the count would not fit in 64 bits.
int64_t counted(const Value& v, std::string_view name, int64_t n) {
  int64_t base = 0;
  if (v.is_int() || v.is_bool()) {
    base = v.as_int();
  } else if (v.is_text()) {
    const std::string& text = v.as_text();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
      throw TypeError("can only concatenate str (not \"int\") to str");
    std::optional<int64_t> number = parse_int(text);  // digits only: nullopt is too large
    if (!number) throw past_limit(name);
    base = *number;
  } else {
    throw TypeError(std::string("unsupported operand type(s) for +=: '") + kind_name(v) + "' and 'int'");
  }
  int64_t sum = 0;
  if (__builtin_add_overflow(base, n, &sum)) throw past_limit(name, n < 0);
  return sum;
}

// The exact sum of the named counters, so that the order of counters of either sign does
// not matter.
template <class Names>
__int128 exact_sum(const ResultCounter& counter, const Names& names) {
  __int128 sum = 0;
  for (std::string_view name : names) sum += counter.count(name);
  return sum;
}

// The exact sum; OverflowError naming label when it does not fit in 64 bits.
template <class Names>
int64_t sum_of(const ResultCounter& counter, std::string_view label, const Names& names) {
  const __int128 sum = exact_sum(counter, names);
  if (sum > std::numeric_limits<int64_t>::max()) throw past_limit(label);
  if (sum < std::numeric_limits<int64_t>::min()) throw past_limit(label, true);
  return static_cast<int64_t>(sum);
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
  v = counted(v, name, n);
}

void ResultCounter::check_increment(std::string_view name, int64_t n) const {
  const Value* v = find_counter(name);
  if (!v) throw KeyError(std::string(name));
  counted(*v, name, n);
}

int64_t ResultCounter::count(std::string_view name) const { return count_of(find_counter(name)); }

int64_t ResultCounter::total() const { return sum_of(*this, "total", kCounters); }

int64_t ResultCounter::sum(std::string_view label, std::initializer_list<std::string_view> names) const {
  return sum_of(*this, label, names);
}

double ResultCounter::success_rate() const {
  int64_t all = total();
  if (all == 0) return 0.0;
  // passed and passx may add up past 64 bits while the total fits.
  const __int128 passes = exact_sum(*this, std::array<std::string_view, 2>{"passed", "passx"});
  return 100.0 * static_cast<double>(passes) / static_cast<double>(all);
}

Mapping ResultCounter::to_mapping() const {
  Mapping out;
  for (std::string_view name : kCounters)
    if (const Value* v = find_counter(name)) out.set(name, *v);
  return out;
}

}  // namespace ostrel::results

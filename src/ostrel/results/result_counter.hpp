// The result counter of the framework's results package: one counter per result word,
// read and written by name, with the total and the success rate derived from them and
// a conversion to a plain mapping. A derived class may keep the counters in storage of
// its own (Summary keeps them as element fields) by overriding find_counter.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "ostrel/core/value.hpp"

namespace ostrel::results {

class ResultCounter {
 public:
  // The counters, in the order in which they are made and converted.
  static constexpr std::array<std::string_view, 9> kCounters{
      "aborted", "passed", "passx", "blocked", "skipped", "errored", "failed", "unknown", "never_ran"};

  // Every counter at 0.
  ResultCounter();
  virtual ~ResultCounter() = default;

  // Item access: a counter, "total" or "success_rate"; KeyError for any other name.
  Value operator[](std::string_view name) const;
  // The counter of that name, for writing; KeyError when there is none.
  Value& counter(std::string_view name);
  // Adds n to a counter that holds an integer, or a text of decimal digits (counting on
  // from its number, stored as an integer); TypeError otherwise, OverflowError when the
  // count would pass the 64-bit limit, and no change in either case.
  void increment(std::string_view name, int64_t n = 1);
  // Throws what increment would throw for the counter, and changes nothing.
  void check_increment(std::string_view name, int64_t n = 1) const;

  // A counter as a number: an integer as itself, a text of an integer as that integer,
  // any other text, none or a name that is no counter as 0.
  int64_t count(std::string_view name) const;
  // The sum of the counters, each taken as count() takes it; OverflowError past either
  // 64-bit limit.
  int64_t total() const;
  // The sum of the named counters, taken as total() takes them; the OverflowError names
  // the sum as label.
  int64_t sum(std::string_view label, std::initializer_list<std::string_view> names) const;
  // passed and passx in percent of the total, their sum taken exactly; 0.0 while the total
  // is 0. Throws what total() throws.
  double success_rate() const;
  // The counters by name, in counter order.
  Mapping to_mapping() const;

 protected:
  struct ExternalStorage {};
  // A counter whose counters live in the derived class.
  explicit ResultCounter(ExternalStorage) {}
  // The counter of that name, or nullptr.
  virtual const Value* find_counter(std::string_view name) const;
  Value* find_counter(std::string_view name) { return const_cast<Value*>(std::as_const(*this).find_counter(name)); }

 private:
  Mapping counters_;
};

}  // namespace ostrel::results

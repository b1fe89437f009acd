// The records of a Vantry result file: named fields only, kept in the order in which
// each name was first set; any name is accepted besides the fixed ones that the export
// fills. Plain values: the export builds them and hands them to write_vantry_file.
#pragma once

#include <string_view>
#include <utility>

#include "ostrel/core/value.hpp"

namespace vantry {

using ostrel::Mapping;
using ostrel::Value;

class Record {
 public:
  Record() = default;
  explicit Record(Mapping fields) : fields_(std::move(fields)) {}

  // Sets a field; a name set before keeps its place and takes the new value.
  void set(std::string_view name, Value value) { fields_.set(name, std::move(value)); }
  // The field's value, or nullptr when the record has no field of that name.
  const Value* find(std::string_view name) const { return fields_.find(name); }
  const Mapping& fields() const { return fields_; }

 private:
  Mapping fields_;
};

// The job-wide fields: the suite's name and its global Vantry attributes.
struct GlobalRecord : Record {
  using Record::Record;
};

// One testcase or subtest: its times, result, versions, diagnostics and custom attributes.
struct ResultRecord : Record {
  using Record::Record;
};

// The job's submitter, host, times and counts.
struct SummaryRecord : Record {
  using Record::Record;
};

}  // namespace vantry

#include "ostrel/core/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ostrel/core/field_table.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {
namespace {

// Every kind survives copying, moving and assigning, into itself and from its own member.
TEST(Value, CopiesMovesAndAssignmentsKeepEachKind) {
  const Value kinds[] = {Value(),
                         true,
                         42,
                         2.5,
                         "text",
                         std::string(100, 'x'),
                         DateTime{7},
                         Duration{-3},
                         Binary{"\x01\x02"},
                         List{1, "two", List{3}},
                         Mapping{{"a", 1}, {"b", Mapping{{"c", List{}}}}}};
  for (const Value& v : kinds) {
    Value copy = v;
    EXPECT_EQ(copy, v) << repr(v);
    EXPECT_EQ(repr(copy), repr(v));
    Value moved = std::move(copy);
    EXPECT_EQ(repr(moved), repr(v));
    EXPECT_TRUE(copy.is_nil());
    moved = moved;  // NOLINT: self-assignment on purpose
    EXPECT_EQ(repr(moved), repr(v));
    Value holder = List{v};
    holder = holder.as_list()[0];  // from a member of itself
    EXPECT_EQ(repr(holder), repr(v));
  }
  Value nested = Mapping{{"inner", Mapping{{"k", "v"}}}};
  nested = std::move(*nested.as_map().find("inner"));
  EXPECT_EQ(repr(nested), "{'k': 'v'}");
}

// Empty lists and mappings hold nothing until written; written ones are their own.
TEST(Value, EmptyContainersAndTheirWriters) {
  Value list = List{};
  EXPECT_TRUE(list.as_list().empty());
  Value copy = list;
  copy.as_list().push_back(1);
  EXPECT_TRUE(list.as_list().empty());
  EXPECT_FALSE(list.truthy());
  EXPECT_TRUE(copy.truthy());
  Value map = Mapping{};
  map.as_map().set("k", 1);
  EXPECT_EQ(repr(map), "{'k': 1}");
  EXPECT_THROW(Value(1).as_list(), std::exception);
}

// Erasing shifts the later entries up, in order, also past the index of a large mapping;
// a copy stands apart.
TEST(Mapping, ErasingKeepsTheOrderAndCopiesStandApart) {
  Mapping m;
  for (int i = 0; i < 40; ++i) m.set("k" + std::to_string(i), i);
  EXPECT_TRUE(m.erase("k0"));
  m["late"] = true;
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(m.begin()->first, "k1");
  EXPECT_EQ((m.end() - 1)->first, "late");
  EXPECT_EQ(*m.find("k39"), Value(39));
  Mapping copy = m;
  EXPECT_EQ(copy, m);
  copy.set("k1", 0);
  EXPECT_EQ(*m.find("k1"), Value(1));
}

// Equal texts share one copy; a text outlives the table's growth and comes back whole.
TEST(Value, EqualTextsShareOneCopy) {
  Value a = std::string("shared text");
  Value b = "shared text";
  EXPECT_EQ(&a.as_text(), &b.as_text());

  std::vector<Value> kept;
  for (int i = 0; i < 200000; ++i) {
    Value t = "text " + std::to_string(i);
    if (i % 2 == 0) kept.push_back(std::move(t));
  }
  for (int i = 0; i < 200000; i += 2) {
    const Value& t = kept[size_t(i / 2)];
    ASSERT_EQ(t.as_text(), "text " + std::to_string(i));
    ASSERT_EQ(&Value("text " + std::to_string(i)).as_text(), &t.as_text());
  }
  EXPECT_NE(&Value("text 1").as_text(), &Value(std::string("text 3")).as_text());
}

// Threads make and drop the same texts at once.
TEST(Value, TextsAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        Value v = "word " + std::to_string(i % 500);
        Value w = v;
        ASSERT_EQ(w.as_text(), "word " + std::to_string(i % 500));
      }
    });
  }
  for (auto& t : threads) t.join();
}

// Fields keep their names and order through growth, replacement and shrinking; the names
// do not travel with copies of the values.
TEST(FieldTable, NamesOrderAndGrowth) {
  FieldTable table;
  for (int i = 0; i < 30; ++i) table.set(Name("f" + std::to_string(i)), i);
  table.set(Name("f2"), "two");
  table.shrink_to_fit();
  table.reserve(40);
  ASSERT_EQ(table.size(), 30u);
  int i = 0;
  for (const auto& [name, value] : table) {
    EXPECT_EQ(name.str(), "f" + std::to_string(i));
    EXPECT_EQ(value, i == 2 ? Value("two") : Value(i));
    ++i;
  }
  EXPECT_EQ(table.find(Name("f31")), nullptr);
  FieldTable other;
  other.set(Name("only"), *table.find(Name("f5")));
  EXPECT_EQ(other.name_at(0).str(), "only");
}

}  // namespace
}  // namespace ostrel

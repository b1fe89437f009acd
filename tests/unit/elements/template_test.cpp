/*
 * Checks that SampleClass is a bare element: without parent, attributes or own fields it prints as
 * a single self-closed tag, and calling some_method adds nothing to that.
 */
#include "ostrel/template.hpp"

#include <gtest/gtest.h>

#include "element_test_util.hpp"

namespace ostrel {
namespace {

TEST(SampleClass, IsABareElementTaggedSometag) {
  SampleClass sample;
  EXPECT_TRUE(sample.get_tag().is("sometag"));
  EXPECT_EQ(sample.str(), "SampleClass");
  EXPECT_FALSE(sample.isstarted());
  EXPECT_FALSE(sample.isstopped());
  EXPECT_EQ(sample.get_parent(), nullptr);
  EXPECT_EQ(sample.get_attrs(), nullptr);
  sample.some_method();
  EXPECT_TRUE(sample.own_fields().empty());
  EXPECT_EQ(testing::body_of(sample), "<sometag/>\n");
}

}  // namespace
}  // namespace ostrel

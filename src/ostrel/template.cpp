/*
 * Hands OstrelNode the tag "sometag" when a SampleClass is built.
 */
#include "ostrel/template.hpp"

namespace ostrel {

SampleClass::SampleClass() : OstrelNode("sometag") {}

void SampleClass::some_method() {}

}  // namespace ostrel

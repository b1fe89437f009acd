// A scaffold for a new report element class: copy this pair, rename the class, set its tag
// and replace the placeholders. Nothing in the system includes it or creates its class.
#pragma once

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// Base class of every report element: a tag, XML attributes, ordered child fields, a
// parent, start and stop times and the slice of a log file, written out as XML.
//
// Class based on the following schema definition
// -----------------------------------------------
//   <some xml>
//
// Examples
// --------
//   SampleClass sample;
//   sample.get_tag();  // "sometag"
//
// Attributes
// ----------
// tag : text
//     Name of the XML element that the instance writes.
// attrs : mapping
//     XML attributes of that element, each value written as text.
class SampleClass : public OstrelNode {
 public:
  SampleClass();

  // Get the tag of the calling instance
  //
  // Parameters
  // ----------
  // par1 : integer
  //     description
  // par2 : text
  //     description
  //
  // Returns
  // -------
  // xml_str : text
  //     tag of the element. Default = 'notag'
  void some_method();
};

}  // namespace ostrel

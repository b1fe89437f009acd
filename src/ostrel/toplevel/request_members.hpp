// How the records take the members of a request: a member of a kind that its record does
// not keep, or that the reports could not write, is left out with one warning in the log
// and never fails the request; a text member of another plain kind is kept as the text that
// the XML rule writes for it, so that every report and query shows that text. Stateless;
// called by the records' set_args, and by the reports for the free entries of `extra`.
// Each *_or_leave_out logs its warning as it answers.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// Where a text member goes in the report: a field or an attribute of its element, whose
// XML rules write a few kinds differently (a boolean field "1", a boolean attribute "True").
enum class TextPlace { Field, Attribute };

// The text member kwargs[name] as owner keeps it: a text or nil as it is, another plain
// value as the text that the XML rule writes for it at place; nullopt when the member is
// absent, or a list or a struct, which is left out.
std::optional<Value> text_or_leave_out(const OstrelNode& owner, const Mapping& kwargs, std::string_view name,
                                       TextPlace place = TextPlace::Field);
// kwargs[name] when it is one value (nil included), kept as it is; nullptr when it is
// absent, or a list or a struct, which is left out.
const Value* single_or_leave_out(const OstrelNode& owner, const Mapping& kwargs, std::string_view name);
// kwargs[name] when it is a struct; nullptr when it is absent or nil, or of another kind,
// which is left out.
const Mapping* struct_or_leave_out(const OstrelNode& owner, const Mapping& kwargs, std::string_view name);

// Stores each of names whose member owner keeps (text_or_leave_out), under the field of that name.
void store_texts(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names);
// Stores each of names whose member is a boolean or nil; another kind is left out.
void store_switches(OstrelNode& owner, const Mapping& kwargs, std::initializer_list<Name> names);
// v read as owner's text member: a text or nil as it is, another plain value as the text
// that the XML rule writes for it at place; nullopt for a list or a struct.
std::optional<Value> as_text_member(const OstrelNode& owner, const Value& v, TextPlace place = TextPlace::Field);
// The entry key of owner's `extra`, which keeps what the client sent, as sent; nullptr where
// `extra` is no mapping or has no such entry.
const Value* extra_entry(const OstrelNode& owner, std::string_view key);
// That entry read as a text member; nullopt where there is none.
std::optional<Value> extra_text(const OstrelNode& owner, std::string_view key);

// A record nested in a record R, whose requests carry the nested record's struct under one
// member: how that struct is checked and how R stores it. R lists its nested records once;
// its static check_args checks its own members and, through check_nested, each nested
// struct (with the records nested in that one) before anything is stored, and its
// store_args stores its own members and, through store_nested, each nested struct through
// the nested record's store_args. So a refused request stores nothing, and a new nested
// record is one entry.
template <class R>
struct NestedRecord {
  std::string_view member;
  void (*check)(const Mapping& kwargs);  // the nested record's check_args; nullptr for none
  void (*store)(R& record, const Mapping& kwargs);
};

// Checks each nested record's struct in kwargs (a member of another kind is not its).
template <class R, size_t N>
void check_nested(const Mapping& kwargs, const NestedRecord<R> (&nested)[N]) {
  for (const NestedRecord<R>& n : nested)
    if (const Mapping* m = kwargs.find_mapping(n.member); m && n.check) n.check(*m);
}
// Stores each nested record's struct in kwargs; a member of another kind is left out.
template <class R, size_t N>
void store_nested(R& record, const Mapping& kwargs, const NestedRecord<R> (&nested)[N]) {
  for (const NestedRecord<R>& n : nested)
    if (const Mapping* m = struct_or_leave_out(record, kwargs, n.member)) n.store(record, *m);
}

// Logs the warning of a member left out: owner, the member's name, what owner takes there
// (a kind text) and the member's kind.
void leave_out(const OstrelNode& owner, std::string_view name, std::string_view expected, const Value& member);

}  // namespace ostrel

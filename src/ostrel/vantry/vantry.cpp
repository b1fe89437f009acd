/*
 * A new Vantry holds an empty name, its own post record, a false background flag and an empty
 * attribute list. set_args works in two phases: it validates the post and builds the attributes in
 * a local list, then stores everything.
 */
#include "ostrel/vantry/vantry.hpp"

#include "ostrel/core/error.hpp"
#include "ostrel/vantry/vantry_attribute.hpp"

namespace ostrel {

Vantry::Vantry() : OstrelNode("vantry") {
  set(field::dnsname, "");
  set(field::post, std::make_shared<VantryPost>());
  set(field::bgPost, false);
  set(field::attributes, List{});
}

void Vantry::set_args(const Mapping& kwargs) {
  // Every member is checked, and the new attributes made, before anything is stored.
  const Value* post = kwargs.find("post");
  // A nil post is treated like a missing one, and the existing record stays as it is.
  if (post && !post->is_nil()) {
    if (!post->is_map()) throw TypeError(std::string("post must be a mapping, not ") + kind_name(*post));
    VantryPost::check_args(post->as_map());
  }
  List added;
  if (const Value* attributes = kwargs.find("attributes"); attributes && !attributes->is_nil()) {
    if (!attributes->is_list())
      throw TypeError(std::string("attributes must be a list, not ") + kind_name(*attributes));
    for (const Value& a : attributes->as_list()) {
      if (!a.is_map()) throw TypeError(std::string("an attribute must be a mapping, not ") + kind_name(a));
      auto attribute = std::make_shared<VantryAttribute>();
      attribute->set_args(a.as_map());
      added.push_back(std::move(attribute));
    }
  }
  store_present(kwargs, {field::dnsname, field::bgPost});
  // The same mapping has passed check_args above, so its repeated check inside set_args cannot
  // refuse halfway through storing.
  if (post && post->is_map()) this->post().set_args(post->as_map());
  List& list = get_own(field::attributes).as_list();
  for (Value& attribute : added) list.push_back(std::move(attribute));
}

}  // namespace ostrel

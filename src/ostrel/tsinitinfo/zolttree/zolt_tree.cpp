/*
 * Keeps the tree's path and version as texts and its packages as a list of ZoltPackage records.
 * Requests reach only the texts; packages come in through add_packages.
 */
#include "ostrel/tsinitinfo/zolttree/zolt_tree.hpp"

#include "ostrel/core/error.hpp"
#include "ostrel/toplevel/request_members.hpp"
#include "ostrel/tsinitinfo/zolttree/zolt_package.hpp"

namespace ostrel {

ZoltTree::ZoltTree() : OstrelNode("zolt") {
  set(field::path, "");
  set(field::version, "");
  set(field::packages, List{});
}

void ZoltTree::set_args(const Mapping& kwargs) { store_texts(*this, kwargs, {field::path, field::version}); }

void ZoltTree::add_packages(const List& packages) {
  // A reference to the stored list, so push_back below changes the field itself.
  List& known = get_own(field::packages).as_list();
  for (const Value& pair : packages) {
    // Tested pair by pair: pairs ahead of a malformed one are already added when this throws.
    if (!pair.is_list() || pair.as_list().size() != 2)
      throw ValueError("a package is a pair of name and version");
    const Value& name = pair.as_list()[0];
    const Value& version = pair.as_list()[1];
    bool present = false;
    // The scan includes packages added earlier in this call, so [[a, 1], [a, 1]] adds one. Each
    // entry must be a ZoltPackage, as the cast result is used at once.
    for (const Value& p : known) {
      auto* pkg = p.node_as<ZoltPackage>();
      if (pkg->get(field::name) == name && pkg->get(field::version) == version) present = true;
    }
    if (!present) known.push_back(std::make_shared<ZoltPackage>(Mapping{{"name", name}, {"version", version}}));
  }
}

}  // namespace ostrel

// The identifier record of a testcase, subtest or shared subsection; the id itself is
// the attribute "name".
#pragma once

#include "ostrel/initinfo/id/id_vantry.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

class Id : public OstrelNode {
 public:
  // Told after the id of a record changes, so that indexes by id can follow it.
  class Watcher {
   public:
    virtual void id_changed(const Id& id, const Value& old_id) = 0;

   protected:
    ~Watcher() = default;
  };

  Id();
  // name, idtypechoice, idtypevalue, variance and testplan (text members, request_members.hpp;
  // name an attribute), and vantry (a struct, for the IdVantry record); a refused request
  // stores nothing.
  void set_args(const Mapping& kwargs) {
    check_args(kwargs);
    store_args(kwargs);
  }
  // Throws what set_args would throw for kwargs, and changes nothing.
  static void check_args(const Mapping& kwargs);
  // Stores kwargs, which check_args has accepted.
  void store_args(const Mapping& kwargs);
  IdVantry& vantry() const { return *record<IdVantry>(field::vantry); }
  // The attribute "name" as text ("" when it holds none).
  std::string name() const;
  // Change the id through set_name (or set_args), so that the watcher hears of it.
  void set_name(const Value& id);
  // The one watcher of this record (nullptr for none); not owned.
  void set_watcher(Watcher* watcher) { watcher_ = watcher; }

 private:
  Watcher* watcher_ = nullptr;
};

}  // namespace ostrel

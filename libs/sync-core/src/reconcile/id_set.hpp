// A set of item ids kept as marks by id number (`IdRanks`), so that the planner's membership
// questions index a vector instead of hashing or comparing id texts. An id neither tree holds
// has no number: the few such ids are kept aside by their text.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "id_ranks.hpp"

namespace tirva::sync::reconcile {

// Views the numbers, which must outlive it.
class IdSet {
  public:
    explicit IdSet(const IdRanks& ids) : ids_(&ids) {}

    // Adds the id; false when the set held it already.
    bool insert(std::string_view id);
    // The same for an id with a number (`rank` is never `kNoRank`, nor in `contains`).
    bool insert(IdRank rank);
    // Adds every id of `other`, which must view the same numbers.
    void insert_all(const IdSet& other);

    bool contains(std::string_view id) const;
    bool contains(IdRank rank) const { return !marks_.empty() && marks_[rank] != 0; }

    std::size_t size() const { return ranked_.size() + unranked_.size(); }
    bool empty() const { return size() == 0; }

    // Calls `visit(id)` for every id, in the ids' byte order.
    void for_each_in_order(const std::function<void(std::string_view)>& visit) const;

  private:
    const IdRanks* ids_;
    std::vector<char> marks_;     // by number; empty until an id with a number is added
    std::vector<IdRank> ranked_;  // the marked numbers, in the order they were added
    std::set<std::string, std::less<>> unranked_;
};

}  // namespace tirva::sync::reconcile

/*
 * Sends each id to one of two stores: an id that `IdRanks` numbers gets a mark and a place in a
 * list, any other is copied as text into an ordered set. No id is in both, so `size` can add the
 * two and the ordered walk visits none twice.
 */
#include "id_set.hpp"

#include <algorithm>

namespace tirva::sync::reconcile {

bool IdSet::insert(std::string_view id) {
    const IdRank rank = ids_->rank_of(id);
    if (rank == kNoRank) return unranked_.emplace(id).second;
    return insert(rank);
}

bool IdSet::insert(IdRank rank) {
    if (marks_.empty()) marks_.assign(ids_->size(), 0);
    if (marks_[rank] != 0) return false;
    marks_[rank] = 1;
    ranked_.push_back(rank);
    return true;
}

void IdSet::insert_all(const IdSet& other) {
    // Goes by the other set's list, not its marks, so the cost follows what that set holds.
    for (const IdRank rank : other.ranked_) insert(rank);
    for (const std::string& id : other.unranked_) unranked_.insert(id);
}

bool IdSet::contains(std::string_view id) const {
    if (empty()) return false;
    const IdRank rank = ids_->rank_of(id);
    if (rank == kNoRank) return unranked_.contains(id);
    return contains(rank);
}

void IdSet::for_each_in_order(const std::function<void(std::string_view)>& visit) const {
    // Numbers follow the ids' byte order: the marked numbers merged with the ids kept aside.
    std::vector<IdRank> ranked = ranked_;
    std::ranges::sort(ranked);
    auto aside = unranked_.begin();
    for (const IdRank rank : ranked) {
        const std::string_view id = ids_->id(rank);
        // With a and c numbered and b aside, a is visited, then b as it sorts before c, then c.
        for (; aside != unranked_.end() && std::string_view(*aside) < id; ++aside) visit(*aside);
        visit(id);
    }
    for (; aside != unranked_.end(); ++aside) visit(*aside);
}

}  // namespace tirva::sync::reconcile

/*
 * Turns parents and names into places whose names are in NFC, hashes them, and finds equal ones by
 * sorting. A built place and a view go through the same hash function, so a view can stand in for
 * its place. `PlaceGroups` sorts once in its constructor, and the later scans and searches depend
 * on that order.
 */
#include "place.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

#include "spread_sort.hpp"
#include "tirva/common/text.hpp"

namespace tirva::sync::reconcile {

namespace {

// ASCII text is its own NFC form: most names skip the normaliser.
bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Place make_place(std::optional<ItemId> parent, std::string_view name) {
    return Place{std::move(parent), is_ascii(name) ? std::string(name) : common::to_nfc(name)};
}

Place make_place(const PlaceView& place) {
    return make_place(place.parent ? std::optional(*place.parent) : std::nullopt, place.name);
}

Place place_of(const TreeNode& node) { return make_place(node.parent, node.name); }

bool same_name_in_nfc(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Two ASCII names are already in NFC, so different bytes mean different names: "a" and "A"
    // stay apart.
    if (is_ascii(a) && is_ascii(b)) return false;
    return common::to_nfc(a) == common::to_nfc(b);
}

namespace {

std::size_t combined_hash(const ItemId* parent, std::string_view nfc_name) {
    // An id carries the hash of its text.
    const std::size_t parent_hash = parent != nullptr ? parent->hash() : 0x9e3779b97f4a7c15ULL;
    return parent_hash ^ (std::hash<std::string_view>{}(nfc_name) + 0x9e3779b97f4a7c15ULL +
                          (parent_hash << 6) + (parent_hash >> 2));
}

}  // namespace

std::size_t PlaceHash::operator()(const Place& place) const noexcept {
    return combined_hash(place.parent ? &*place.parent : nullptr, place.name);
}

std::size_t hash_of(const PlaceView& place) {
    // An ASCII name is hashed straight from the view, with no string built.
    if (is_ascii(place.name)) return combined_hash(place.parent, place.name);
    return combined_hash(place.parent, common::to_nfc(place.name));
}

namespace {

// Orders places by hash first, which decides almost every comparison.
bool hashed_before(std::size_t a_hash, const Place& a, std::size_t b_hash, const Place& b) {
    if (a_hash != b_hash) return a_hash < b_hash;
    // Different places can share a hash. Comparing parent and name then keeps equal places next to
    // each other, so that a group is one unbroken run.
    return std::tie(a.parent, a.name) < std::tie(b.parent, b.name);
}

}  // namespace

void PlaceGroups::sort() {
    spread_sort(
        members_, [](const Member& member) { return std::uint64_t{member.hash}; },
        [](const Member& a, const Member& b) {
            if (hashed_before(a.hash, *a.place, b.hash, *b.place)) return true;
            if (hashed_before(b.hash, *b.place, a.hash, *a.place)) return false;
            // The index comes last, which gives each group its indexes in ascending order.
            return a.index < b.index;
        });
}

// Needs `begin` to be a valid index at the start of a run, and returns one past the run's last
// member.
std::size_t PlaceGroups::group_end(std::size_t begin) const {
    std::size_t end = begin + 1;
    while (end < members_.size() && members_[end].hash == members_[begin].hash &&
           *members_[end].place == *members_[begin].place) {
        ++end;
    }
    return end;
}

std::vector<std::size_t> PlaceGroups::indexes(std::size_t begin, std::size_t end) const {
    std::vector<std::size_t> found;
    found.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) found.push_back(members_[k].index);
    return found;
}

std::vector<std::size_t> PlaceGroups::at(const Place& place) const {
    const std::size_t hash = PlaceHash{}(place);
    // A binary search, which works only because `sort` used this same ordering.
    const auto begin = std::ranges::partition_point(members_, [&](const Member& member) {
        return hashed_before(member.hash, *member.place, hash, place);
    });
    const auto offset = static_cast<std::size_t>(begin - members_.begin());
    // The search stops at the first member not before `place`, which may be the end or a
    // different, later place.
    if (offset == members_.size() || members_[offset].hash != hash ||
        *members_[offset].place != place) {
        return {};
    }
    return indexes(offset, group_end(offset));
}

}  // namespace tirva::sync::reconcile

#include "place.hpp"

#include <algorithm>
#include <functional>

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

Place place_of(const TreeNode& node) { return make_place(node.parent, node.name); }

std::size_t PlaceHash::operator()(const Place& place) const noexcept {
    const std::size_t parent_hash =
        place.parent ? std::hash<std::string>{}(*place.parent) : 0x9e3779b97f4a7c15ULL;
    return parent_hash ^ (std::hash<std::string>{}(place.name) + 0x9e3779b97f4a7c15ULL +
                          (parent_hash << 6) + (parent_hash >> 2));
}

}  // namespace tirva::sync::reconcile

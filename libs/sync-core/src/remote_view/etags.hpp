// Each item's ETag as the server wrote it: the stored rows' own, under the ones the change feed
// set or erased since; or, from a snapshot, all of its own. The rows are shared, not copied, so
// a round whose feed brought few changes holds only those few.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/store/base_rows.hpp"

namespace tirva::sync {

class Etags {
  public:
    Etags() = default;
    Etags(std::initializer_list<std::pair<const ItemId, std::string>> own);
    // The rows' ETags; the rows must stay unchanged while this is used.
    explicit Etags(std::shared_ptr<const BaseRows> rows) : rows_(std::move(rows)) {}

    // The item's ETag, or none.
    std::optional<std::string_view> find(std::string_view id) const;
    bool contains(std::string_view id) const { return find(id).has_value(); }
    // The item's ETag; throws std::out_of_range when it has none.
    std::string_view at(std::string_view id) const;
    std::size_t size() const;

    void set(const ItemId& id, std::string etag);
    void erase(const ItemId& id);

    // Whether both give the same ETag for every item.
    bool operator==(const Etags& other) const;

  private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::shared_ptr<const BaseRows> rows_;
    // Set by the feed or the snapshot; none where the feed erased an item.
    std::unordered_map<ItemId, std::optional<std::string>, TextHash, std::equal_to<>> changed_;
};

}  // namespace tirva::sync

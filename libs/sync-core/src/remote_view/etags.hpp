// Each item's ETag as the server wrote it: the stored rows' own, under the ones the change feed
// set or erased since; or, from a snapshot, all of its own, in a compact table. The rows and the
// table are shared, not copied, so a round whose feed brought few changes holds only those few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/store/base_rows.hpp"

namespace tirva::sync {

// ETags received in bulk (a snapshot's pages): each id and its ETag side by side in blocks of
// text that never move, found through a list of entries sorted by id; about 70 bytes an item
// where a map of strings takes about 140.
class EtagTable {
  public:
    // Adds the ETag of `id`; of several added for one id, the last is kept. Only before seal().
    void add(std::string_view id, std::string_view etag);
    // Sorts the entries by id, one per id; find() sees them from then on.
    void seal();

    std::optional<std::string_view> find(std::string_view id) const;
    std::size_t size() const { return entries_.size(); }
    std::string_view id(std::size_t index) const;

  private:
    struct Entry {
        std::uint32_t block = 0;
        std::uint32_t start = 0;
        std::uint32_t id_size = 0;
        std::uint32_t etag_size = 0;
    };
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    std::string_view id_of(const Entry& entry) const {
        return std::string_view(blocks_[entry.block]).substr(entry.start, entry.id_size);
    }
    std::string_view etag_of(const Entry& entry) const {
        return std::string_view(blocks_[entry.block])
            .substr(entry.start + entry.id_size, entry.etag_size);
    }

    // Each block is filled up to kBlockBytes; a longer entry has a block of its own.
    std::vector<std::string> blocks_;
    std::vector<Entry> entries_;
};

class Etags {
  public:
    Etags() = default;
    Etags(std::initializer_list<std::pair<const ItemId, std::string>> own);
    // The rows' ETags; the rows must stay unchanged while this is used.
    explicit Etags(std::shared_ptr<const BaseRows> rows) : rows_(std::move(rows)) {}
    // The ETags of a sealed table, all of them its own.
    explicit Etags(EtagTable table) : table_(std::make_shared<const EtagTable>(std::move(table))) {}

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
    // Whether the rows or the table give `id` an ETag, under the changes.
    bool underneath(std::string_view id) const;

    std::shared_ptr<const BaseRows> rows_;
    std::shared_ptr<const EtagTable> table_;
    // Set by the feed or the snapshot; none where the feed erased an item.
    std::unordered_map<ItemId, std::optional<std::string>, ItemIdHash, std::equal_to<>> changed_;
};

}  // namespace tirva::sync

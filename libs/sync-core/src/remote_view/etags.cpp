/*
 * Looks up ETags through layers and stores the bulk ones compactly. An EtagTable is filled with
 * add() and then sorted by seal(), which its binary search depends on. An Etags asks its own
 * changes first, then the table, then the stored rows, and the first layer that knows the id
 * decides. A change may also hold no ETag, which hides what lies below, so set() and erase() leave
 * the shared table and rows untouched.
 */
#include "remote_view/etags.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tirva::sync {
namespace {

// Every item's ETag, in id order.
std::map<std::string_view, std::string_view> all_of(const Etags& etags, const BaseRows* rows,
                                                    const EtagTable* table, const auto& changed) {
    std::map<std::string_view, std::string_view> all;
    if (table != nullptr) {
        for (std::size_t index = 0; index < table->size(); ++index) {
            if (const auto etag = etags.find(table->id(index)))
                all.emplace(table->id(index), *etag);
        }
    }
    if (rows != nullptr) {
        for (BaseRows::Index row = 0; row < rows->size(); ++row) {
            // Asking find() instead of the row lets a change win and skips an erased id.
            if (const auto etag = etags.find(rows->remote_id(row))) {
                all.emplace(rows->remote_id(row), *etag);
            }
        }
    }
    for (const auto& [id, etag] : changed) {
        if (etag) all.insert_or_assign(id, *etag);
    }
    return all;
}

}  // namespace

void EtagTable::add(std::string_view id, std::string_view etag) {
    const std::size_t size = id.size() + etag.size();
    // A block is not filled past what it reserved, so its text is not reallocated and views into
    // it survive later additions.
    if (blocks_.empty() || blocks_.back().size() + size > kBlockBytes) {
        blocks_.emplace_back().reserve(std::max(size, kBlockBytes));
    }
    auto& block = blocks_.back();
    // The ETag directly follows its id: in a block of size 10, id "ab" with ETag "x1" gets start
    // 10, and the ETag is read from 12.
    entries_.push_back(Entry{.block = static_cast<std::uint32_t>(blocks_.size() - 1),
                             .start = static_cast<std::uint32_t>(block.size()),
                             .id_size = static_cast<std::uint32_t>(id.size()),
                             .etag_size = static_cast<std::uint32_t>(etag.size())});
    block.append(id);
    block.append(etag);
}

void EtagTable::seal() {
    const auto by_id = [this](const Entry& entry) { return id_of(entry); };
    // The sort must be stable, or "last added" would be lost: a=1, b=1, a=2 becomes a=1, a=2, b=1,
    // of which a=2 and b=1 stay.
    std::ranges::stable_sort(entries_, {}, by_id);
    // Of the entries of one id, now side by side in the order added, the last stays.
    auto kept = entries_.begin();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        const auto next = std::next(entry);
        if (next != entries_.end() && id_of(*next) == id_of(*entry)) continue;
        *kept++ = *entry;
    }
    entries_.erase(kept, entries_.end());
    entries_.shrink_to_fit();
}

std::optional<std::string_view> EtagTable::find(std::string_view id) const {
    const auto found = std::ranges::lower_bound(
        entries_, id, {}, [this](const Entry& entry) { return id_of(entry); });
    // The lower bound is the first id not less than the one sought, which may be a different id.
    if (found == entries_.end() || id_of(*found) != id) return std::nullopt;
    return etag_of(*found);
}

std::string_view EtagTable::id(std::size_t index) const { return id_of(entries_[index]); }

Etags::Etags(std::initializer_list<std::pair<const ItemId, std::string>> own) {
    for (const auto& [id, etag] : own) changed_.insert_or_assign(id, etag);
}

std::optional<std::string_view> Etags::find(std::string_view id) const {
    if (const auto found = changed_.find(id); found != changed_.end()) {
        // An erased item ends the search here; going on would bring back the ETag below.
        if (!found->second) return std::nullopt;
        return std::string_view(*found->second);
    }
    if (table_ != nullptr) {
        if (const auto etag = table_->find(id)) return etag;
    }
    if (rows_ == nullptr) return std::nullopt;
    const auto row = rows_->find(id);
    if (!row) return std::nullopt;
    return rows_->etag(*row);
}

std::string_view Etags::at(std::string_view id) const {
    const auto etag = find(id);
    if (!etag) throw std::out_of_range("no ETag for " + std::string(id));
    return *etag;
}

std::size_t Etags::size() const {
    // Counts each id once, in its topmost layer: rows a, b, c with a changed, b erased and d set
    // give 2 from the changes and 1 for c, so 3.
    std::size_t count = 0;
    for (const auto& [id, etag] : changed_) {
        if (etag) ++count;
    }
    if (table_ != nullptr) {
        for (std::size_t index = 0; index < table_->size(); ++index) {
            if (!changed_.contains(table_->id(index))) ++count;
        }
    }
    if (rows_ == nullptr) return count;
    for (BaseRows::Index row = 0; row < rows_->size(); ++row) {
        const auto id = rows_->remote_id(row);
        if (!changed_.contains(id) && (table_ == nullptr || !table_->find(id))) ++count;
    }
    return count;
}

void Etags::set(const ItemId& id, std::string etag) {
    changed_.insert_or_assign(id, std::move(etag));
}

bool Etags::underneath(std::string_view id) const {
    return (table_ != nullptr && table_->find(id)) || (rows_ != nullptr && rows_->find(id));
}

void Etags::erase(const ItemId& id) {
    if (underneath(id)) {
        // A plain removal would uncover the lower ETag again, so an empty change stays to hide it.
        changed_.insert_or_assign(id, std::nullopt);
    } else {
        changed_.erase(id);
    }
}

bool Etags::operator==(const Etags& other) const {
    // Compares what lookups give, not how the layers are split, so a table and rows with equal
    // contents are equal.
    return all_of(*this, rows_.get(), table_.get(), changed_) ==
           all_of(other, other.rows_.get(), other.table_.get(), other.changed_);
}

}  // namespace tirva::sync

#include "remote_view/etags.hpp"

#include <map>
#include <stdexcept>

namespace tirva::sync {
namespace {

// Every item's ETag, in id order.
std::map<std::string_view, std::string_view> all_of(const Etags& etags, const BaseRows* rows,
                                                    const auto& changed) {
    std::map<std::string_view, std::string_view> all;
    if (rows != nullptr) {
        for (BaseRows::Index row = 0; row < rows->size(); ++row) {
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

Etags::Etags(std::initializer_list<std::pair<const ItemId, std::string>> own) {
    for (const auto& [id, etag] : own) changed_.insert_or_assign(id, etag);
}

std::optional<std::string_view> Etags::find(std::string_view id) const {
    if (const auto found = changed_.find(id); found != changed_.end()) {
        if (!found->second) return std::nullopt;
        return std::string_view(*found->second);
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
    std::size_t count = 0;
    for (const auto& [id, etag] : changed_) {
        if (etag) ++count;
    }
    if (rows_ == nullptr) return count;
    for (BaseRows::Index row = 0; row < rows_->size(); ++row) {
        if (!changed_.contains(rows_->remote_id(row))) ++count;
    }
    return count;
}

void Etags::set(const ItemId& id, std::string etag) {
    changed_.insert_or_assign(id, std::move(etag));
}

void Etags::erase(const ItemId& id) {
    if (rows_ != nullptr && rows_->find(id)) {
        changed_.insert_or_assign(id, std::nullopt);
    } else {
        changed_.erase(id);
    }
}

bool Etags::operator==(const Etags& other) const {
    return all_of(*this, rows_.get(), changed_) == all_of(other, other.rows_.get(), other.changed_);
}

}  // namespace tirva::sync

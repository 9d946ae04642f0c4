/*
 * Makes contents that can be traced to the write that made them, by building a numbered label into
 * each and recording the SHA-256 of the whole. Both lookups go through that hash, so a content
 * changed by a single byte is no longer recognised. Retiring a label takes it out of the kept set
 * but not out of the hash map, so an overwritten content can still be named.
 */
#include "content_ledger.hpp"

#include "tirva/common/crypto.hpp"

namespace tirva::model {

ContentLedger::Written ContentLedger::write(std::string_view who, std::size_t size) {
    return grow(who, {}, size);
}

ContentLedger::Written ContentLedger::grow(std::string_view who, std::string_view before,
                                           std::size_t extra) {
    Written written;
    written.label = "w" + std::to_string(++writes_) + "-" + std::string(who);
    // The label line goes in whatever the size: a first write by "local" with size 3 still gives
    // "w1-local\n", 9 bytes.
    written.content = std::string(before) + written.label + "\n";
    // Filler that differs per write, so that no two contents share a run of bytes by accident.
    for (std::size_t i = written.content.size(); i < before.size() + extra; ++i) {
        written.content.push_back(static_cast<char>('a' + (i * 7 + writes_) % 26));
    }
    label_by_hash_.emplace(common::sha256_hex(written.content), written.label);
    kept_.insert(written.label);
    return written;
}

std::optional<std::string> ContentLedger::label_of_content(std::string_view content) const {
    return label_of_hash(common::sha256_hex(content));
}

std::optional<std::string> ContentLedger::label_of_hash(std::string_view hash) const {
    auto found = label_by_hash_.find(hash);
    if (found == label_by_hash_.end()) return std::nullopt;
    return found->second;
}

void ContentLedger::retire(const std::string& label) { kept_.erase(label); }

// The order is that of strings, not numbers: "w10-local" comes before "w2-local".
std::vector<std::string> ContentLedger::kept() const { return {kept_.begin(), kept_.end()}; }

}  // namespace tirva::model

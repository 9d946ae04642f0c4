// The contents that the model's two sides write. Every write gets a content of its own, led by
// a unique label, so a file found anywhere tells which write it came from. The ledger also
// remembers which writes a side later overwrote or deleted, and so which must still exist.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tirva::model {

class ContentLedger {
  public:
    struct Written {
        std::string label;
        std::string content;
    };

    // A new content of `size` bytes (at least its label and a newline); `who` goes into the
    // label ("w7-local").
    Written write(std::string_view who, std::size_t size);
    // `before` grown by `extra` bytes (at least a line with the new label): a new content of
    // its own, as a log file's appended line makes one.
    Written grow(std::string_view who, std::string_view before, std::size_t extra);
    // The label of a content or of a SHA-256 this ledger made; nullopt for anything else.
    std::optional<std::string> label_of_content(std::string_view content) const;
    std::optional<std::string> label_of_hash(std::string_view hash) const;

    // A side overwrote or deleted the file holding this write: it need not survive.
    void retire(const std::string& label);
    // How many writes were made so far: the number in the last label.
    int writes() const { return writes_; }
    // Every write that no side overwrote or deleted, in label order.
    std::vector<std::string> kept() const;

  private:
    std::map<std::string, std::string, std::less<>> label_by_hash_;
    std::set<std::string> kept_;
    int writes_ = 0;
};

}  // namespace tirva::model

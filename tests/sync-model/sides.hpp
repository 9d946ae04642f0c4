// The model's two sides as the operations see them: the sync root on disk, where the user
// works, and the drive as another client changes it through the local drive server's control
// API. Both read their whole tree and carry out one operation at a time, telling the ledger
// which writes they overwrite or delete (on the server, as its answer names them).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content_ledger.hpp"
#include "operations.hpp"
#include "tirva/common/json.hpp"

namespace httplib {
class Client;
}

namespace tirva::model {

class LocalSide {
  public:
    // With a `graveyard`, deleted items are moved there instead of removed: the engine sees a
    // deletion all the same, but the file system cannot hand a deleted file's inode to a new
    // file, which would look to the engine like the old file moved.
    LocalSide(std::filesystem::path root, std::optional<std::filesystem::path> graveyard,
              ContentLedger& ledger);

    // Every file and folder below the root, without the engine's own ".zavik" entries.
    Tree tree() const;
    // Errors when the disk refused (an item vanished, a name got taken meanwhile).
    [[nodiscard]] std::expected<void, std::string> apply(const Operation& operation);
    // Makes the folder, or the file with `content`; the caller's ledger holds the content.
    [[nodiscard]] std::expected<void, std::string> create_twin(const TwinItem& item,
                                                               const std::string* content);

  private:
    [[nodiscard]] std::expected<void, std::string> create_or_retire(
        const std::filesystem::path& path, const ContentLedger::Written& written);

    std::filesystem::path root_;
    std::optional<std::filesystem::path> graveyard_;
    int buried_ = 0;
    ContentLedger* ledger_;
};

// Every file and folder below `folder`, labelled by the ledger.
Tree read_tree(const std::filesystem::path& folder, const ContentLedger& ledger);

class RemoteSide {
  public:
    // `base_url`: the local drive server, "http://127.0.0.1:PORT".
    RemoteSide(const std::string& base_url, ContentLedger& ledger);
    ~RemoteSide();

    [[nodiscard]] std::expected<Tree, std::string> tree() const;
    [[nodiscard]] std::expected<void, std::string> apply(const Operation& operation);
    // The same as LocalSide::create_twin; fails when the engine put a different file there.
    [[nodiscard]] std::expected<void, std::string> create_twin(const TwinItem& item,
                                                               const std::string* content);
    // How many requests of these operations the server has had.
    [[nodiscard]] std::expected<std::uint64_t, std::string> request_count(
        std::initializer_list<std::string_view> operations) const;
    // `fault` in the control API's form: {"operation", "kind", "status", "times", ...}.
    [[nodiscard]] std::expected<void, std::string> add_fault(const common::Json& fault);
    [[nodiscard]] std::expected<void, std::string> clear_faults();

  private:
    // The answer's JSON body (null when empty), or why the route refused.
    [[nodiscard]] std::expected<common::Json, std::string> post(const std::string& route,
                                                                const common::Json& body) const;
    // The same when the answer does not matter.
    [[nodiscard]] std::expected<void, std::string> send(const std::string& route,
                                                        const common::Json& body) const;
    // Retires the write that a file node of the server's answer holds.
    void retire_file(const common::Json& node);

    std::unique_ptr<httplib::Client> control_;
    ContentLedger* ledger_;
};

}  // namespace tirva::model

// The engine as the model drives it: passes run one at a time, each as the daemon runs it
// (the root made, the workspace row kept, the journal replayed, then up to three rounds), and
// a restart that drops everything the engine holds in memory and opens the store again.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tirva/api/drive_api.hpp"
#include "tirva/sync/engine_types.hpp"
#include "tirva/sync/execute/trash.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/sync/watch/watch_shared.hpp"

namespace tirva::model {

struct PassResult {
    bool ok = false;
    sync::SyncSummary summary;
    std::string error;  // the failure's text when not ok
};

// Moves trashed items into a folder of the model's own, numbered in order.
class BinTrash final : public sync::Trash {
  public:
    explicit BinTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}
    std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) override;
    const std::filesystem::path& bin() const { return bin_; }

  private:
    std::filesystem::path bin_;
    int items_ = 0;
};

class ModelEngine {
  public:
    ModelEngine(api::DriveApi& client, std::filesystem::path db, std::filesystem::path root,
                sync::Trash& trash);

    PassResult pass();
    // Errors when the store cannot be opened again.
    [[nodiscard]] std::expected<void, std::string> restart();

  private:
    api::DriveApi* client_;
    std::filesystem::path db_;
    std::filesystem::path root_;
    sync::Trash* trash_;
    std::optional<sync::Store> store_;
    std::unique_ptr<sync::WatchShared> shared_;
};

}  // namespace tirva::model

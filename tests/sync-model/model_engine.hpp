// The engine as the model drives it: a sync daemon asked for passes through its handle, stopped
// and started again on the same store. Its file watcher either wakes it within milliseconds,
// so that passes run while the user works, or waits longer than any run, so that passes run
// only when asked for and a seed replays the same run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tirva/api/drive_api.hpp"
#include "tirva/common/broadcast.hpp"
#include "tirva/sync/daemon_handle.hpp"
#include "tirva/sync/engine_types.hpp"
#include "tirva/sync/execute/trash.hpp"
#include "tirva/sync/watch/watch_timings.hpp"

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
    [[nodiscard]] std::expected<void, std::string> move_to_trash(
        const std::filesystem::path& path) override;
    const std::filesystem::path& bin() const { return bin_; }

  private:
    std::filesystem::path bin_;
    int items_ = 0;  // only the daemon's thread trashes
};

class ModelEngine {
  public:
    ModelEngine(std::shared_ptr<api::DriveApi> client, std::filesystem::path db,
                std::filesystem::path root, std::shared_ptr<BinTrash> trash, bool watcher_wakes);
    ~ModelEngine();
    ModelEngine(const ModelEngine&) = delete;
    ModelEngine& operator=(const ModelEngine&) = delete;

    // Asks for a pass and waits for the next pass to end (it may be one that the watcher
    // started); fails when none ends within a minute.
    PassResult pass();
    // The same, with `meanwhile` run after the pass was asked for and before waiting for it.
    PassResult pass(const std::function<void()>& meanwhile);
    // Stops the daemon, after the pass it runs and, with `pass_queued`, after one more pass
    // asked for just before the stop; then starts a new one.
    void restart(bool pass_queued);

  private:
    void start();

    std::shared_ptr<api::DriveApi> client_;
    std::filesystem::path db_;
    std::filesystem::path root_;
    std::shared_ptr<BinTrash> trash_;
    sync::WatchTimings watch_timings_;
    std::optional<sync::DaemonHandle> daemon_;
    std::optional<common::BroadcastReceiver<sync::SyncEvent>> events_;
};

}  // namespace tirva::model

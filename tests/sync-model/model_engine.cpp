#include "model_engine.hpp"

#include "tirva/sync/engine.hpp"
#include "tirva/sync/execute/journal_replay.hpp"
#include "tirva/sync/round/reconcile_round.hpp"

namespace tirva::model {

namespace fs = std::filesystem;

namespace {

PassResult failed(std::string error) {
    PassResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

std::expected<void, std::string> BinTrash::move_to_trash(const fs::path& path) {
    std::error_code error;
    fs::create_directories(bin_, error);
    fs::rename(path, bin_ / std::to_string(++items_), error);
    if (error) return std::unexpected(error.message());
    return {};
}

ModelEngine::ModelEngine(api::DriveApi& client, fs::path db, fs::path root, sync::Trash& trash)
    : client_(&client), db_(std::move(db)), root_(std::move(root)), trash_(&trash) {}

std::expected<void, std::string> ModelEngine::restart() {
    store_.reset();
    shared_ = std::make_unique<sync::WatchShared>();
    auto opened = sync::open_store(db_);
    if (!opened) return std::unexpected(opened.error().message());
    store_.emplace(std::move(*opened));
    return {};
}

PassResult ModelEngine::pass() {
    if (!store_) {
        if (auto opened = restart(); !opened) return failed(opened.error());
    }
    std::error_code made;
    fs::create_directories(root_, made);
    if (made) return failed("io error: " + made.message());
    if (auto row = store_->upsert_workspace(sync::kDriveWorkspace, "Tirva Drive", root_.string());
        !row) {
        return failed(row.error().message());
    }
    const sync::SyncEngine engine{.client = *client_, .store = *store_, .trash = trash_};
    if (auto replayed = sync::replay_journal(engine, root_); !replayed) {
        return failed(replayed.error().message());
    }
    PassResult result;
    result.ok = true;
    for (int round = 1; round <= 3; ++round) {
        auto outcome = sync::reconcile_and_execute(engine, root_, "model", *shared_);
        if (!outcome) return failed(outcome.error().message());
        result.summary += outcome->summary;
        if (!outcome->needs_rerun) break;
    }
    return result;
}

}  // namespace tirva::model

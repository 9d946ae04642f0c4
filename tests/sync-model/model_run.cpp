#include "model_run.hpp"

#include <array>

#include "invariants.hpp"
#include "model_engine.hpp"
#include "sides.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/common/try.hpp"
#include "tirva/fakedrive/server.hpp"
#include "tirva/testing/fixed_credential.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::model {
namespace {

constexpr int kInitialItems = 12;
constexpr int kSettlePasses = 8;

// A fault that hits the next one to three matching requests: a server error, rate limiting,
// a connection cut halfway through the answer, or a download whose hash header is wrong.
common::Json draw_fault(Random& random) {
    constexpr std::array<const char*, 9> kOperations = {
        "get_changes", "download_content", "upload",      "overwrite", "create_folder",
        "rename_node", "move_node",        "delete_node", "*"};
    const auto operation =
        kOperations[std::uniform_int_distribution<std::size_t>(0, kOperations.size() - 1)(random)];
    const auto times = std::uniform_int_distribution<int>(1, 3)(random);
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0:
            return {
                {"operation", operation}, {"kind", "status"}, {"status", 500}, {"times", times}};
        case 1:
            return {
                {"operation", operation}, {"kind", "status"}, {"status", 503}, {"times", times}};
        case 2:
            return {{"operation", operation}, {"kind", "status"}, {"status", 429}, {"times", 1}};
        case 3:
            return {{"operation", operation}, {"kind", "cut-body"}, {"times", 1}};
        default:
            return {{"operation", "download_content"}, {"kind", "wrong-hash"}, {"times", times}};
    }
}

std::string summary_text(const sync::SyncSummary& s) {
    return "up " + std::to_string(s.uploaded) + " down " + std::to_string(s.downloaded) +
           " moved " + std::to_string(s.moved) + " deleted " + std::to_string(s.deleted) +
           " conflicts " + std::to_string(s.conflicts) + " skipped " + std::to_string(s.skipped);
}

class Run {
  public:
    explicit Run(const ModelOptions& options) : options_(options), random_(options.seed) {}

    ModelReport go() {
        if (auto started = start(); !started) {
            report_.failures.push_back(started.error());
            return std::move(report_);
        }
        for (int i = 0; i < kInitialItems; ++i) user_operation(random_side());
        pass();
        for (int step = 0; step < options_.steps; ++step) this->step();
        settle();
        return std::move(report_);
    }

  private:
    std::expected<void, std::string> start() {
        fakedrive::ServerOptions server_options;
        server_options.data_dir = temp_.mkdir("server");
        server_options.fault_seed = options_.seed;
        server_ = TIRVA_TRY(fakedrive::FakeDriveServer::start(server_options));
        server_->drive().add_user("model@example.com", "secret");
        auto token = server_->drive().issue_token("model@example.com", "model");
        if (!token) return std::unexpected(token.error().message);
        auto client = std::make_shared<api::ApiClient>(server_->base_url(),
                                                       std::make_unique<testing::FixedCredential>(token->token));
        std::optional<std::filesystem::path> graveyard;
        if (!options_.free_inodes) graveyard = temp_ / "deleted";
        local_ = std::make_unique<LocalSide>(root_, graveyard, ledger_);
        remote_ = std::make_unique<RemoteSide>(server_->base_url(), ledger_);
        engine_ = std::make_unique<ModelEngine>(std::move(client), temp_ / "sync.db", root_, trash_,
                                                options_.watcher);
        return {};
    }

    Side random_side() {
        return std::bernoulli_distribution(0.5)(random_) ? Side::Local : Side::Remote;
    }

    void step() {
        const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
        if (roll < 50) {
            user_operation(random_side());
        } else if (roll < 65) {
            pass();
        } else if (roll < 75) {
            // Both sides at once, between two passes.
            const int count = std::uniform_int_distribution<int>(2, 5)(random_);
            for (int i = 0; i < count; ++i) user_operation(random_side());
        } else if (roll < 88) {
            const auto fault = draw_fault(random_);
            report_.log.push_back("fault " + fault.dump());
            if (auto added = remote_->add_fault(fault); !added) fail(added.error());
        } else if (roll < 94) {
            const bool pass_queued = std::bernoulli_distribution(0.5)(random_);
            report_.log.push_back(pass_queued ? "restart behind a pass" : "restart");
            engine_->restart(pass_queued);
        } else {
            pass();
            pass();
        }
    }

    void user_operation(Side side) {
        Tree tree;
        if (side == Side::Local) {
            tree = local_->tree();
        } else {
            auto remote_tree = remote_->tree();
            if (!remote_tree) return fail(remote_tree.error());
            tree = std::move(*remote_tree);
        }
        auto operation = draw_operation(random_, side, tree);
        if (!operation) return;
        const int writes_before = ledger_.writes();
        auto applied = side == Side::Local ? local_->apply(*operation) : remote_->apply(*operation);
        report_.log.push_back(describe(*operation) + (ledger_.writes() != writes_before
                                                          ? ": w" + std::to_string(ledger_.writes())
                                                          : std::string()));
        // The engine works on both trees meanwhile: an item may have gone or a name been taken.
        if (!applied) report_.log.push_back("  not done: " + applied.error());
    }

    PassResult pass() {
        auto result = engine_->pass();
        report_.log.push_back(result.ok ? "pass: " + summary_text(result.summary)
                                        : "pass failed: " + result.error);
        return result;
    }

    // Faults off, then passes until two in a row find nothing to do (a pass the watcher
    // started during the last operations may end with nothing done before they are seen).
    void settle() {
        if (auto cleared = remote_->clear_faults(); !cleared) return fail(cleared.error());
        report_.log.push_back("settle");
        int idle = 0;
        for (int i = 0; i < kSettlePasses; ++i) {
            const auto result = pass();
            idle = result.ok && result.summary == sync::SyncSummary{} ? idle + 1 : 0;
            if (idle == 2) return check();
        }
        fail("the engine did not settle within " + std::to_string(kSettlePasses) + " passes");
        check();
    }

    void check() {
        auto remote_tree = remote_->tree();
        if (!remote_tree) return fail(remote_tree.error());
        for (auto& failure : check_settled(local_->tree(), *remote_tree, ledger_.kept(),
                                           read_tree(trash_->bin(), ledger_))) {
            fail(std::move(failure));
        }
    }

    void fail(std::string failure) {
        report_.log.push_back("FAILED: " + failure);
        report_.failures.push_back(std::move(failure));
    }

    ModelOptions options_;
    Random random_;
    ModelReport report_;
    testing::TempDir temp_;
    std::filesystem::path root_ = temp_.mkdir("root");
    std::shared_ptr<BinTrash> trash_ = std::make_shared<BinTrash>(temp_ / "trash");
    ContentLedger ledger_;
    std::unique_ptr<fakedrive::FakeDriveServer> server_;
    std::unique_ptr<LocalSide> local_;
    std::unique_ptr<RemoteSide> remote_;
    std::unique_ptr<ModelEngine> engine_;
};

}  // namespace

ModelReport run_model(const ModelOptions& options) { return Run(options).go(); }

}  // namespace tirva::model

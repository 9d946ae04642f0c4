#include "model_run.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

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
// Files up to this size go up in one request, whose arrival the server's counts show.
constexpr std::uintmax_t kSmallFile = 64 * 1024;
// How long the growing step waits for the engine's upload request to reach the server.
constexpr auto kUploadWait = std::chrono::seconds(3);

// How many files on each side hold each write.
using LabelCounts = std::map<std::string, int>;
LabelCounts count_labels(const Tree& tree) {
    LabelCounts counts;
    for (const auto& [path, entry] : tree) {
        if (!entry.folder && entry.label != "?") ++counts[entry.label];
    }
    return counts;
}

std::vector<std::string> paths_holding(const Tree& tree, const std::string& label) {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : tree) {
        if (!entry.folder && entry.label == label) paths.push_back(path);
    }
    return paths;
}

std::string listed(const std::vector<std::string>& paths) {
    std::string text = "[";
    for (const auto& path : paths) text += (text.size() > 1 ? ", " : "") + path;
    return text + "]";
}

// An item both sides created alike, left alone by both since: one item, with no copy.
struct Twin {
    std::string path;
    bool folder = false;
    std::string label;  // a file's write
};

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
    [[nodiscard]] std::expected<void, std::string> start() {
        fakedrive::ServerOptions server_options;
        server_options.data_dir = temp_.mkdir("server");
        server_options.fault_seed = options_.seed;
        server_ = TIRVA_TRY(fakedrive::FakeDriveServer::start(server_options));
        server_->drive().add_user("model@example.com", "secret");
        auto token = server_->drive().issue_token("model@example.com", "model");
        if (!token) return std::unexpected(token.error().message);
        auto client = std::make_shared<api::ApiClient>(
            server_->base_url(), std::make_unique<testing::FixedCredential>(token->token));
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
        if (roll < 46) {
            user_operation(random_side());
        } else if (roll < 50) {
            twins();
        } else if (roll < 65) {
            pass();
        } else if (roll < 75) {
            // Both sides at once, between two passes.
            const int count = std::uniform_int_distribution<int>(2, 5)(random_);
            for (int i = 0; i < count; ++i) user_operation(random_side());
        } else if (roll < 86) {
            const auto fault = draw_fault(random_);
            report_.log.push_back("fault " + fault.dump());
            if (auto added = remote_->add_fault(fault); !added) fail(added.error());
        } else if (roll < 88) {
            crash_after_upload();
        } else if (roll < 94) {
            const bool pass_queued = std::bernoulli_distribution(0.5)(random_);
            report_.log.push_back(pass_queued ? "restart behind a pass" : "restart");
            engine_->restart(pass_queued);
        } else if (roll < 96) {
            grow_during_upload();
        } else {
            pass();
            pass();
        }
    }

    [[nodiscard]] std::expected<Tree, std::string> tree_of(Side side) {
        if (side == Side::Local) return local_->tree();
        return remote_->tree();
    }

    void user_operation(Side side) {
        auto tree = tree_of(side);
        if (!tree) return fail(tree.error());
        auto operation = draw_operation(random_, side, *tree);
        if (operation) carry_out(*operation);
    }

    void carry_out(const Operation& operation) {
        std::erase_if(twins_, [&](const Twin& twin) { return touches(operation, twin.path); });
        const int writes_before = ledger_.writes();
        auto applied =
            operation.side == Side::Local ? local_->apply(operation) : remote_->apply(operation);
        report_.log.push_back(describe(operation) + (ledger_.writes() != writes_before
                                                         ? ": w" + std::to_string(ledger_.writes())
                                                         : std::string()));
        // The engine works on both trees meanwhile: an item may have gone or a name been taken.
        if (!applied) report_.log.push_back("  not done: " + applied.error());
    }

    // The same new file or folder (with files, now and then a subfolder) on both sides, below
    // the root or below an earlier such folder: the engine must take them for one item each.
    void twins() {
        const auto local = local_->tree();
        auto remote = remote_->tree();
        if (!remote) return fail(remote.error());
        std::vector<std::string> parents = {""};
        for (const auto& twin : twins_) {
            if (twin.folder) parents.push_back(twin.path);
        }
        const auto& parent =
            parents[std::uniform_int_distribution<std::size_t>(0, parents.size() - 1)(random_)];
        for (const auto& item : draw_twin(random_, parent, local, *remote)) {
            std::optional<ContentLedger::Written> written;
            if (!item.folder) written = ledger_.write("both", item.size);
            const std::string* content = written ? &written->content : nullptr;
            auto on_server = remote_->create_twin(item, content);
            auto on_disk = local_->create_twin(item, content);
            report_.log.push_back("both " + (written ? "create " + item.path + " (" +
                                                           std::to_string(item.size) +
                                                           " B): " + written->label
                                                     : "mkdir " + item.path));
            if (!on_server || !on_disk) {
                report_.log.push_back("  not done: " + (on_server ? on_disk : on_server).error());
                if (written && !on_server && !on_disk) ledger_.retire(written->label);
                return;
            }
            twins_.push_back({item.path, item.folder, written ? written->label : ""});
        }
    }

    // Passes until one succeeds, at most `tries`.
    bool pass_ok(int tries) {
        for (int i = 0; i < tries; ++i) {
            if (pass().ok) return true;
        }
        return false;
    }

    // Passes until two in a row find nothing to do, at most kSettlePasses. The second of them
    // began after the first ended, so it saw every change made before: both sides are synced.
    bool pass_idle() {
        int idle = 0;
        for (int i = 0; i < kSettlePasses && idle < 2; ++i) {
            const auto result = pass();
            idle = result.ok && result.summary == sync::SyncSummary{} ? idle + 1 : 0;
        }
        return idle == 2;
    }

    [[nodiscard]] std::expected<std::array<LabelCounts, 2>, std::string> label_counts() {
        const auto remote = TIRVA_TRY(remote_->tree());
        return std::array{count_labels(local_->tree()), count_labels(remote)};
    }

    // The engine killed after the server took an upload and before its store recorded it: the
    // connection is cut once the server has handled the request, then the engine restarts. On
    // a synced tree, with no other change meanwhile, no write may end up in two files.
    void crash_after_upload() {
        report_.log.push_back("crash between an upload and its record");
        if (auto cleared = remote_->clear_faults(); !cleared) return fail(cleared.error());
        const bool synced = pass_idle();
        auto before = label_counts();
        if (!before) return fail(before.error());
        auto write = draw_write(random_, Side::Local, local_->tree());
        if (!write) return;
        const common::Json fault = {
            {"operation", write->kind == Operation::Kind::CreateFile ? "upload" : "overwrite"},
            {"kind", "cut-body"},
            {"times", 1}};
        report_.log.push_back("fault " + fault.dump());
        if (auto added = remote_->add_fault(fault); !added) return fail(added.error());
        carry_out(*write);
        pass();
        report_.log.push_back("restart");
        engine_->restart(false);
        if (!pass_ok(3) || !synced) return;
        auto after = label_counts();
        if (!after) return fail(after.error());
        for (std::size_t side = 0; side < 2; ++side) {
            for (const auto& [label, count] : (*after)[side]) {
                if (count < 2 || (*before)[side][label] >= count) continue;
                fail(std::string(side == 0 ? "on disk" : "on the server") + ", " + label +
                     " is in " + std::to_string(count) +
                     " files after a crash between an upload and its record");
            }
        }
    }

    // A small file that grows between passes and again while the engine's upload of it is on
    // its way (held by the server until then): the engine must upload the last content as an
    // ordinary change, with no conflict copy of its own upload.
    void grow_during_upload() {
        report_.log.push_back("grow a file during its upload");
        if (auto cleared = remote_->clear_faults(); !cleared) return fail(cleared.error());
        const bool synced = pass_idle();
        std::vector<std::string> small;
        for (const auto& [path, entry] : local_->tree()) {
            std::error_code error;
            if (!entry.folder && std::filesystem::file_size(root_ / path, error) <= kSmallFile &&
                !error) {
                small.push_back(path);
            }
        }
        if (small.empty()) return;
        const auto path =
            small[std::uniform_int_distribution<std::size_t>(0, small.size() - 1)(random_)];
        const auto draw_growth = [&] {
            return Operation{.side = Side::Local,
                             .kind = Operation::Kind::Append,
                             .path = path,
                             .target = {},
                             .size = std::uniform_int_distribution<std::size_t>(16, 400)(random_)};
        };
        carry_out(draw_growth());
        const auto first = local_->tree()[path].label;
        for (const char* operation : {"upload", "overwrite"}) {
            const common::Json hold = {
                {"operation", operation}, {"kind", "delay"}, {"delay", 600000}, {"times", 1}};
            if (auto added = remote_->add_fault(hold); !added) return fail(added.error());
        }
        auto requests = remote_->request_count({"upload", "overwrite"});
        if (!requests) return fail(requests.error());
        const auto growth = draw_growth();
        const auto result = engine_->pass([&] {
            const auto deadline = std::chrono::steady_clock::now() + kUploadWait;
            for (;;) {
                auto now = remote_->request_count({"upload", "overwrite"});
                if (!now || *now > *requests) break;
                if (std::chrono::steady_clock::now() >= deadline) {
                    report_.log.push_back("  no upload reached the server");
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            carry_out(growth);
            if (auto cleared = remote_->clear_faults(); !cleared) fail(cleared.error());
        });
        report_.log.push_back(result.ok ? "pass: " + summary_text(result.summary)
                                        : "pass failed: " + result.error);
        const auto last = local_->tree()[path].label;
        // Nothing to check when a growth did not land (the engine replaced the file meanwhile).
        if (!pass_idle() || !synced || first == last || first.empty() || last.empty()) return;
        auto remote = remote_->tree();
        if (!remote) return fail(remote.error());
        const auto local = local_->tree();
        for (const auto& [where, tree] :
             {std::pair{"on disk", &local}, std::pair{"on the server", &std::as_const(*remote)}}) {
            if (paths_holding(*tree, last) != std::vector{path} ||
                !paths_holding(*tree, first).empty()) {
                fail(std::string("after growing ") + path + ", " + where + " " + last + " is in " +
                     listed(paths_holding(*tree, last)) + " and " + first + " in " +
                     listed(paths_holding(*tree, first)));
            }
        }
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
        if (!pass_idle()) {
            fail("the engine did not settle within " + std::to_string(kSettlePasses) + " passes");
        }
        check();
    }

    void check() {
        auto remote_tree = remote_->tree();
        if (!remote_tree) return fail(remote_tree.error());
        const auto local_tree = local_->tree();
        for (auto& failure : check_settled(local_tree, *remote_tree, ledger_.kept(),
                                           read_tree(trash_->bin(), ledger_))) {
            fail(std::move(failure));
        }
        for (const auto& twin : twins_) {
            if (twin.folder) continue;
            const auto on_disk = paths_holding(local_tree, twin.label);
            const auto on_server = paths_holding(*remote_tree, twin.label);
            if (on_disk != std::vector{twin.path} || on_server != std::vector{twin.path}) {
                fail("created alike at " + twin.path + ", " + twin.label + " is on disk in " +
                     listed(on_disk) + " and on the server in " + listed(on_server));
            }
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
    std::vector<Twin> twins_;  // created alike and left alone since
};

}  // namespace

ModelReport run_model(const ModelOptions& options) { return Run(options).go(); }

}  // namespace tirva::model

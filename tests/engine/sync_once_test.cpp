// tirva-sync-once as a process against the local drive server: its modes, its exit statuses,
// and a process killed in the middle of a large upload whose journal completes it next time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/json.hpp"
#include "tirva/sync/store/store.hpp"

// POSIX leaves this declaration to the program. The spawn call below passes it on, so the child
// runs with the test's own environment.
extern char** environ;

namespace tirva::engine_tests {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A child process with its output in files; killed when the object goes.
class Child {
  public:
    // Starts the program at once, with both output streams sent to files. The argument strings are
    // only borrowed for the call, so `args` need not outlive the constructor.
    Child(const std::vector<std::string>& args, const std::filesystem::path& out,
          const std::filesystem::path& err) {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        // The spawned program finds the end of its arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC empties the file at each start, so a test that runs the tool twice reads only
        // the latest run's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // argv[0] is taken as a path and not looked up in PATH. Failure comes back as the return
        // value, not through errno.
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    // A positive pid_ means the child has not been reaped yet. The guard matters because kill()
    // with -1 would signal every process the test may signal. The blocking waitpid after SIGKILL
    // leaves no zombie behind.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Two objects with the same pid would both kill and reap it.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status, or nullopt when the process is still running after `timeout` (or was
    // ended by a signal).
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            // With WNOHANG the call gives 0 while the child still runs, so only an equal pid means
            // that it has ended and is now reaped.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the number may be given to another process, so it is forgotten here
                // and the destructor leaves it alone.
                pid_ = -1;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return std::nullopt;
            }
            // Checked after the poll, so even a zero timeout looks at the child once. pid_ stays
            // set here, which leaves the kill to the destructor.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Call it only before wait() has seen the child end, since after that pid_ is -1 and no longer
    // names one process.
    void signal(int number) { ::kill(pid_, number); }

  private:
    pid_t pid_ = -1;
};

// A closing newline adds no empty last line: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs within one test share the root, the database and the server, so a second run continues from
// the state the first one left. Each test starts with fresh ones.
class SyncOnceTest : public EngineFixture {
  protected:
    // The fixed arguments keep their positions, with the password at index 6, and `extra` goes
    // last. An option given there without a value therefore ends the command line.
    std::vector<std::string> command(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {TIRVA_SYNC_ONCE_EXE, "--server", server->base_url(),
                                         "--email", kEmail, "--password", kPassword,
                                         "--root", root.string(), "--db", db.string(),
                                         "--device", "laptop"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Runs the tool to its end; gives its exit status (nullopt: it did not end in time).
    std::optional<int> run(const std::vector<std::string>& args) {
        Child child(args, out, err);
        return child.wait(60s);
    }

    // Built from the base class's `temp`, which exists before these members do. They lie beside
    // the sync root, not in it, so the output is never synced.
    std::filesystem::path out = temp / "stdout";
    std::filesystem::path err = temp / "stderr";
};

TEST_F(SyncOnceTest, BadArgumentsEndWithStatus2AndTheUsageLine) {
    const std::vector<std::vector<std::string>> cases = {
        {TIRVA_SYNC_ONCE_EXE},
        {TIRVA_SYNC_ONCE_EXE, "--server", "http://127.0.0.1:1", "--root", "/tmp/r"},
        command({"--passes", "0"}),
        command({"--passes", "2x"}),
        command({"--passes", "2", "--watch"}),
        command({"--poll-ms", "-5"}),
        command({"--colour", "blue"}),
        command({"--device"}),
    };
    for (const auto& args : cases) {
        // Names the failing case by its last two arguments, such as "--passes 2x".
        SCOPED_TRACE(args.size() > 1 ? args[args.size() - 2] + " " + args.back() : "no arguments");
        EXPECT_EQ(run(args), 2);
        EXPECT_THAT(read_all(err), HasSubstr("usage: tirva-sync-once --server URL"));
        EXPECT_EQ(read_all(out), "");
    }
    // Most cases carry the real server's address, so a count of zero shows that the arguments were
    // refused before any sign-in.
    EXPECT_EQ(server->faults().request_count("sign_in"), 0u);
}

TEST_F(SyncOnceTest, SyncsUntilAPassChangesNothingAndPrintsEveryEventAsAJsonLine) {
    // One file on each side, so the run has to carry content in both directions.
    ASSERT_TRUE(drive().write_file("from-server.txt", "s"));
    write_local("from-here.txt", "h");
    ASSERT_EQ(run(command()), 0) << read_all(err);
    const Layout expected = {{"from-here.txt", "h"}, {"from-server.txt", "s"}};
    EXPECT_EQ(local_layout(), expected);
    EXPECT_EQ(server_layout(), expected);

    const auto lines = lines_of(read_all(out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), R"({"type":"stateChanged","state":{"state":"syncing","activeWs":"drive"}})");
    std::vector<std::string> summaries;
    for (const auto& line : lines) {
        const auto json = common::parse_json_strict(line);
        ASSERT_TRUE(json) << line;
        if ((*json)["type"] == "workspaceSynced") summaries.push_back(line);
    }
    // At least one pass to move the files and a last one that finds nothing left to do.
    ASSERT_GE(summaries.size(), 2u);
    EXPECT_EQ(summaries.back(),
              R"({"type":"workspaceSynced","wsId":"drive","summary":{"uploaded":0,"downloaded":0,"moved":0,"deleted":0,"conflicts":0,"skipped":0}})");
    EXPECT_EQ(lines.back(), R"({"type":"stateChanged","state":{"state":"idle"}})");

    // Both sides already match, yet a given number of passes is run in full and does not stop at
    // the first idle one.
    ASSERT_EQ(run(command({"--passes", "3"})), 0);
    const auto again = lines_of(read_all(out));
    EXPECT_EQ(std::ranges::count_if(again, [](const auto& line) {
                  return line.find("\"workspaceSynced\"") != std::string::npos;
              }),
              3);
}

TEST_F(SyncOnceTest, AFailedPassOrSignInEndsWithStatus1AndTheErrorOnStderr) {
    server->faults().add({.operation = "get_snapshot", .kind = fakedrive::FaultKind::Status,
                          .status = 500, .body = "the drive is down"});
    EXPECT_EQ(run(command()), 1);
    EXPECT_THAT(read_all(err), HasSubstr("the drive is down"));
    EXPECT_THAT(read_all(out), HasSubstr(R"({"type":"stateChanged","state":{"state":"offline"}})"));

    auto wrong = command();
    // Replaces the value after "--password".
    wrong[6] = "not the password";
    EXPECT_EQ(run(wrong), 1);
    EXPECT_THAT(read_all(err), HasSubstr("sign-in failed: authentication error"));
    // The rejected password must not be repeated in the error output.
    EXPECT_THAT(read_all(err), ::testing::Not(HasSubstr("not the password")));
}

TEST_F(SyncOnceTest, WatchKeepsSyncingUntilSigterm) {
    std::filesystem::create_directories(root);
    Child child(command({"--watch"}), out, err);
    write_local("later.txt", "written after the start");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The server lives in the test's process, so its tree can be polled directly while the child
    // works.
    while (!drive().node_at("later.txt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(drive().node_at("later.txt"));
    child.signal(SIGTERM);
    // Status 0 shows that the tool handles SIGTERM and exits by itself; death by the signal would
    // give nullopt.
    EXPECT_EQ(child.wait(30s), 0) << read_all(err);
}

// The process dies (SIGKILL) while the server holds a part of a session upload. The journal
// entry it left is finished by the next run: the server then holds the file exactly once.
TEST_F(SyncOnceTest, AnUploadCutByAKilledProcessIsCompletedByTheNextRun) {
    std::string content(9 * 1024 * 1024 + 123, '\0');  // above the single-request limit
    // The bytes repeat every 251 places (0, 138, 25, ...), which does not line up with blocks of a
    // power-of-two size, so a part stored at the wrong place would change the hash.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
    write_local("big.bin", content);
    // The delay is far longer than the 30 s waits below, so the first part is still held at the
    // server when the kill comes.
    server->faults().add({.operation = "upload_part", .kind = fakedrive::FaultKind::Delay,
                          .delay = 120s, .times = 1});
    {
        Child child(command(), out, err);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (server->faults().request_count("upload_part") == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // If this fails, the test returns here and Child's destructor ends the process.
        ASSERT_EQ(server->faults().request_count("upload_part"), 1u) << read_all(err);
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(30s), std::nullopt) << "ended by the signal";
    }
    // Without this the next run could meet leftover faults.
    server->faults().clear();
    {
        // The inner scope closes the store again before the next run opens the same database.
        auto store = sync::open_store(db).value();
        EXPECT_EQ(store.journal_pending_ops("drive").value().size(), 1u);
    }
    // An unfinished session must not show up as a file in the drive.
    EXPECT_FALSE(drive().node_at("big.bin"));

    // Same database and root as the killed run, so the pending journal entry is found.
    ASSERT_EQ(run(command()), 0) << read_all(err);
    const auto node = drive().node_at("big.bin");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->content_hash, common::sha256_hex(content));
    EXPECT_EQ(server_layout().size(), 1u) << "no second copy";
    EXPECT_EQ(read_all(root / "big.bin"), content);
    auto store = sync::open_store(db).value();
    EXPECT_TRUE(store.journal_pending_ops("drive").value().empty());
}

}  // namespace
}  // namespace tirva::engine_tests

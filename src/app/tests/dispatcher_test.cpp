/*
 * Checks how a command call becomes a task and one answer: the name picks a body, the arguments
 * are decoded, the body runs as a spawned task and its result goes to the call's reply. The
 * fixture's recording bodies write what they received into `ran_`, so a test compares texts.
 * call() dispatches, joins the tasks and returns the answer; the tests about concurrency and about
 * an application without states dispatch by hand. The last test covers the reply alone.
 */
#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"

namespace tirva::app {
namespace {

using common::Json;
using shell::testing::FakeAppHandle;

// The marker keeps an absent argument distinct from an empty string.
std::string show(const std::optional<std::string>& value) { return value ? *value : "<none>"; }

// Recording bodies: each writes "<command> <arguments joined by '|'>" and answers null.
class DispatcherTest : public ::testing::Test {
  protected:
    // Both states are registered before anything is dispatched, since a command whose state is not
    // managed fails without reaching its body. The bodies capture the fixture, so their tasks must
    // end before it is destroyed; call() sees to that by joining.
    DispatcherTest() {
        app_->states().manage(std::make_shared<DriveState>());
        app_->states().manage(std::make_shared<PendingAuthState>());
        auto& b = *bodies_;
        b.status = [this](DriveState) { return record("drive_status"); };
        b.pause = [this](DriveState) { return record("drive_pause"); };
        b.resume = [this](DriveState) { return record("drive_resume"); };
        b.sync_now = [this](DriveState) { return record("drive_sync_now"); };
        b.choose_root = [this](DriveState, std::string path) {
            return record("drive_choose_root " + path);
        };
        b.open_folder = [this](const AppPtr&) { return record("drive_open_folder"); };
        b.logout = [this](const AppPtr&, DriveState) { return record("drive_logout"); };
        b.start = [this](const AppPtr&, DriveState, std::string url,
                         std::optional<std::string> root) {
            return record("drive_start " + url + "|" + show(root));
        };
        b.login = [this](const AppPtr&, DriveState, std::string url, std::string email,
                         std::string password, std::string device) {
            return record("drive_login " + url + "|" + email + "|" + password + "|" + device);
        };
        b.begin_browser_login = [this](const AppPtr&, PendingAuthState&, std::string url,
                                       std::optional<std::string> device) {
            return record("drive_begin_browser_login " + url + "|" + show(device));
        };
        b.cancel_browser_login = [this](PendingAuthState&) {
            return record("drive_cancel_browser_login");
        };
    }

    [[nodiscard]] shell::CallResult record(std::string what) {
        common::Lock lock(mutex_);
        ran_.push_back(std::move(what));
        return Json(nullptr);
    }

    // Dispatches one call and waits for its task; nullopt when the call was not handled.
    // Checks that a handled call is answered exactly once.
    std::optional<shell::CallResult> call(std::string name, Json args) {
        // The sink shares the list's ownership, so the list lives as long as the reply does.
        auto answers = std::make_shared<std::vector<shell::CallResult>>();
        shell::CommandCall call{
            std::move(name), std::move(args),
            shell::Reply("test", [answers](shell::CallResult r) { answers->push_back(r); })};
        const bool handled = dispatch_command(app_, call, bodies_);
        app_->join_tasks();
        if (!handled) {
            // A name that is not a command leaves the reply unanswered with the caller, who may
            // still use it.
            EXPECT_FALSE(call.reply.answered());
            call.reply.send(Json(nullptr));  // release it quietly
            return std::nullopt;
        }
        EXPECT_EQ(answers->size(), 1u);
        // EXPECT_EQ does not stop the function, so front() must be guarded against an empty list.
        return answers->empty() ? shell::CallResult(std::unexpected("no answer"))
                                : answers->front();
    }

    std::vector<std::string> ran() {
        common::Lock lock(mutex_);
        return ran_;
    }

    std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
    std::shared_ptr<CommandBodies> bodies_ = std::make_shared<CommandBodies>();
    common::Mutex mutex_;
    std::vector<std::string> ran_ TIRVA_GUARDED_BY(mutex_);  // guarded by mutex_
};

TEST_F(DispatcherTest, EachOfTheElevenNamesRunsItsOwnBodyAsATaskNamedAfterIt) {
    // These seven need no arguments, so an empty object is enough; the four commands that take
    // arguments are in the decoding test's table.
    const std::vector<std::string> names{"drive_status",
                                         "drive_pause",
                                         "drive_resume",
                                         "drive_sync_now",
                                         "drive_open_folder",
                                         "drive_logout",
                                         "drive_cancel_browser_login"};
    for (const auto& name : names) {
        auto answer = call(name, Json::object());
        ASSERT_TRUE(answer.has_value()) << name;
        ASSERT_TRUE(answer->has_value()) << name << ": " << answer->error();
        EXPECT_EQ(**answer, Json(nullptr));
    }
    // call() joins each task before the next name is dispatched, so both lists have a fixed order.
    EXPECT_EQ(ran(), names);
    EXPECT_EQ(app_->spawned(), names);
}

TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
    // Other case, outer spaces, a shortened name, the bare prefix, an empty name, a plugin's
    // command and an unknown drive_ name: the comparison neither trims nor folds case and does not
    // go by prefix.
    for (const char* name : {"Drive_status", "DRIVE_STATUS", "drive_status ", " drive_status",
                             "drive_statu", "drive_", "", "plugin:event|listen", "drive_stop"}) {
        EXPECT_FALSE(call(name, Json::object()).has_value()) << '"' << name << '"';
        EXPECT_FALSE(is_drive_command(name)) << '"' << name << '"';
    }
    EXPECT_TRUE(ran().empty());
    EXPECT_EQ(shell::command_not_found("drive_statu"), "Command drive_statu not found");
}

// One call and its expected result. `outcome` is compared with the body's record when the call
// succeeds and with the error text when it fails, so a row needs no flag for which is meant.
struct DecodeCase {
    const char* command;
    const char* args;     // JSON
    const char* outcome;  // what the body saw, or the exact failure text
};

// Strings are passed on untrimmed and nothing is converted to a string; unknown keys are ignored
// and keys are case-sensitive. An optional argument may be absent or null, a required one neither.
// Arguments that are not an object count as having no keys.
TEST_F(DispatcherTest, ArgumentsAreDecodedByKeyWithExactFailureTexts) {
    // Decoding stops at the first bad argument: with {"baseUrl":null,"root":7} both are wrong, yet
    // only `baseUrl` is reported. drive_status takes no arguments, so it runs even with [1,2].
    const DecodeCase cases[] = {
        {"drive_start", R"({"baseUrl":"https://d.example/"})",
         "drive_start https://d.example/|<none>"},
        {"drive_start", R"({"baseUrl":"u","root":null})", "drive_start u|<none>"},
        {"drive_start", R"({"root":" /r ","baseUrl":" u ","extra":[1]})", "drive_start  u | /r "},
        {"drive_start", R"({"baseUrl":"u","root":7})",
         "invalid args `root` for command `drive_start`: invalid type: a number, expected a "
         "string"},
        {"drive_start", R"({"baseUrl":null,"root":7})",
         "invalid args `baseUrl` for command `drive_start`: invalid type: null, expected a string"},
        {"drive_start", R"({"BaseUrl":"u"})",
         "invalid args `baseUrl` for command `drive_start`: command drive_start missing required "
         "key baseUrl"},
        {"drive_login", R"({"baseUrl":"u","password":"p","deviceName":"d"})",
         "invalid args `email` for command `drive_login`: command drive_login missing required key "
         "email"},
        {"drive_login", R"({"baseUrl":"u","email":"e","password":5,"deviceName":"d"})",
         "invalid args `password` for command `drive_login`: invalid type: a number, expected a "
         "string"},
        {"drive_login", R"({"baseUrl":"u","email":"e","password":" p ","deviceName":"d"})",
         "drive_login u|e| p |d"},
        {"drive_choose_root", R"({"path":null})",
         "invalid args `path` for command `drive_choose_root`: invalid type: null, expected a "
         "string"},
        {"drive_choose_root", R"([1,2])",
         "invalid args `path` for command `drive_choose_root`: command drive_choose_root missing "
         "required key path"},
        {"drive_choose_root", R"("path")",
         "invalid args `path` for command `drive_choose_root`: command drive_choose_root missing "
         "required key path"},
        {"drive_choose_root", R"({"path":{"a":1}})",
         "invalid args `path` for command `drive_choose_root`: invalid type: an object, expected a "
         "string"},
        {"drive_begin_browser_login", R"({"baseUrl":"u"})", "drive_begin_browser_login u|<none>"},
        {"drive_begin_browser_login", R"({"baseUrl":"u","deviceName":null})",
         "drive_begin_browser_login u|<none>"},
        {"drive_begin_browser_login", R"({"baseUrl":"u","deviceName":true})",
         "invalid args `deviceName` for command `drive_begin_browser_login`: invalid type: a "
         "boolean, expected a string"},
        {"drive_begin_browser_login", R"(null)",
         "invalid args `baseUrl` for command `drive_begin_browser_login`: command "
         "drive_begin_browser_login missing required key baseUrl"},
        {"drive_status", R"([1,2])", "drive_status"},
    };
    for (const auto& c : cases) {
        // The record grows over the whole table, so each row is judged by the change in its
        // length: one more after success, none after a failed decode.
        const auto before = ran().size();
        auto answer = call(c.command, Json::parse(c.args));
        // A failed decode still counts as handled; the failure is the call's answer.
        ASSERT_TRUE(answer.has_value()) << c.command << " " << c.args;
        const auto after = ran();
        if (answer->has_value()) {
            ASSERT_EQ(after.size(), before + 1) << c.args;
            EXPECT_EQ(after.back(), c.outcome) << c.args;
        } else {
            EXPECT_EQ(answer->error(), c.outcome) << c.args;
            EXPECT_EQ(after.size(), before) << "the body ran after a failed decode: " << c.args;
        }
    }
}

TEST_F(DispatcherTest, ABodyThatThrowsStillAnswersOnceWithAFailure) {
    // The dispatcher turns an exception into the answer. A std::exception adds its what() text;
    // the thrown 42 has none, so its message ends after "failed".
    bodies_->status = [](DriveState) -> shell::CallResult { throw std::runtime_error("boom"); };
    bodies_->pause = [](DriveState) -> shell::CallResult { throw 42; };
    auto thrown = call("drive_status", Json::object());
    ASSERT_TRUE(thrown.has_value());
    ASSERT_FALSE(thrown->has_value());
    EXPECT_EQ(thrown->error(), "command drive_status failed: boom");
    auto odd = call("drive_pause", Json::object());
    ASSERT_TRUE(odd.has_value());
    ASSERT_FALSE(odd->has_value());
    EXPECT_EQ(odd->error(), "command drive_pause failed");
}

TEST_F(DispatcherTest, CallsRunConcurrentlyAndEachAnswers) {
    std::latch both_running(2);
    bodies_->sync_now = [&](DriveState) -> shell::CallResult {
        both_running.arrive_and_wait();  // would never return if the calls ran one after another
        return Json(nullptr);
    };
    struct Answers {
        common::Mutex mutex;
        std::vector<shell::CallResult> items TIRVA_GUARDED_BY(mutex);
    } answers;
    for (int i = 0; i < 2; ++i) {
        // `c` is destroyed at the end of each pass, while the first body is still waiting on the
        // latch. The task must therefore own the reply by then: a reply left in `c` would answer
        // with a failure.
        shell::CommandCall c{"drive_sync_now", Json::object(),
                             shell::Reply("drive_sync_now", [&](shell::CallResult r) {
                                 common::Lock lock(answers.mutex);
                                 answers.items.push_back(std::move(r));
                             })};
        ASSERT_TRUE(dispatch_command(app_, c, bodies_));
    }
    // The tasks refer to `both_running` and `answers` on this stack, so they must end before
    // either is read or destroyed.
    app_->join_tasks();
    common::Lock lock(answers.mutex);
    ASSERT_EQ(answers.items.size(), 2u);
    EXPECT_TRUE(answers.items[0].has_value() && answers.items[1].has_value());
}

TEST_F(DispatcherTest, AnUnmanagedStateFailsTheCallWithoutRunningTheBody) {
    // This application manages neither state, unlike `app_`. The call is still handled, and the
    // failure names the state's parameter and the command.
    auto bare = std::make_shared<FakeAppHandle>();
    std::optional<shell::CallResult> answer;
    shell::CommandCall c{"drive_cancel_browser_login", Json::object(),
                         shell::Reply("x", [&](shell::CallResult r) { answer = std::move(r); })};
    ASSERT_TRUE(dispatch_command(bare, c, bodies_));
    bare->join_tasks();
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(),
              "state `pending` of command `drive_cancel_browser_login` is not managed");
    EXPECT_TRUE(ran().empty());
}

TEST(ReplyTest, AnswersOnceAndADroppedReplyAnswersItsFailure) {
    std::vector<shell::CallResult> answers;
    {
        shell::Reply reply("drive_status",
                           [&](shell::CallResult r) { answers.push_back(std::move(r)); });
        // The second send is ignored, and the destructor adds nothing after an answer, so this
        // block leaves the single entry 1.
        reply.send(Json(1));
        reply.send(Json(2));
    }
    {
        // Moving passes on the duty to answer: `dropped` stays silent, and `moved` sends the
        // failure when the block ends, with the name given here in its text. An answer from both
        // would make the count below 3.
        shell::Reply dropped("drive_pause",
                             [&](shell::CallResult r) { answers.push_back(std::move(r)); });
        shell::Reply moved(std::move(dropped));
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], shell::CallResult(Json(1)));
    EXPECT_EQ(answers[1],
              shell::CallResult(std::unexpected("command drive_pause ended without an answer")));
}

}  // namespace
}  // namespace tirva::app

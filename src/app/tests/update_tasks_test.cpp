/*
 * Runs the updater's two entry points, the delayed start-up run and the run from the tray, against
 * a loopback feed with a really signed archive. The service they use is registered in the
 * application's states, with its restart and its sleep replaced by functions that record events.
 * Two latches let a test hold the start-up run in its wait while the other run goes through.
 * Outcomes are read from the events, the notifications and the installed file.
 */
#include "update_tasks.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>

#include "minisign_cli.hpp"
#include "tar_builder.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/config/deployment.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"
#include "tirva/testing/temp_dir.hpp"
#include "update_server.hpp"

namespace tirva::app {
namespace {

using shell::testing::FakeAppHandle;
using Notification = FakeAppHandle::Notification;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(UpdateServiceTest, TakesFeedKeyAndVersionFromTheConfigurationAndTheInstalledProgram) {
    FakeAppHandle app;
    const auto service = make_update_service(
        app.context(), InstalledProgram{"/opt/tirva/tirva", {"/opt/tirva/tirva", "--x"}});
    ASSERT_TRUE(service.settings) << service.settings.error();
    const auto& deployment = config::default_deployment();
    EXPECT_EQ(service.settings->feed_url, "https://" + deployment.update_host + "/latest.json");
    EXPECT_EQ(service.settings->public_key, deployment.updater_pubkey);
    EXPECT_EQ(service.settings->running_version, "0.24.0");
    EXPECT_EQ(service.settings->install_path, "/opt/tirva/tirva");
    EXPECT_EQ(service.settings->platform, current_platform());
    // Plain http to loopback is off for the service built from the configuration; the fixture
    // below has to turn it on for its own server.
    EXPECT_FALSE(service.settings->allow_loopback_http);

    const auto without_program =
        make_update_service(app.context(), std::unexpected(std::string("no /proc")));
    // A program that could not be found does not stop the service from being made. The reason is
    // kept in place of the settings.
    EXPECT_EQ(without_program.settings.error(), "no /proc");
}

TEST(UpdateServiceTest, ResolvesItsOwnExecutableAndArguments) {
    const auto program = resolve_installed_program();
    ASSERT_TRUE(program) << program.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(program->executable));
    // Compared with the arguments GoogleTest saved at its start, so the first entry and the flags
    // have to match too.
    EXPECT_EQ(program->arguments, ::testing::internal::GetArgvs());
}

constexpr std::string_view kOldExecutable = "#!/bin/sh\necho old\n";
constexpr std::string_view kNewExecutable = "#!/bin/sh\necho new\n";

// An application whose update service reads a loopback feed and records restarts and waits.
class UpdateTasksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The key pair and the signature come from the minisign program. Skipping here also keeps
        // the test's body from running without a service.
        if (!testing::minisign_available()) GTEST_SKIP() << "minisign is not installed";
        installed_ = dir_.write("opt/tirva", kOldExecutable);
        const auto archive = dir_ / "release.tar.gz";
        testing::write_tar_gz(
            archive, {{"tirva", testing::TarEntry::Kind::File, std::string(kNewExecutable)}});
        server_.set_archive(testing::read_text(archive));
        // Doubled braces are how fmt writes a literal brace; the two single pairs take the
        // archive's address and its signature. The version in the signed text is the same as the
        // feed's, 0.25.0, which is newer than the running 0.24.0.
        server_.set_feed(fmt::format(
            R"({{"version":"0.25.0","platforms":{{"linux-test":{{"url":"{}","signature":"{}"}}}}}})",
            server_.url("/tirva.tar.gz"),
            testing::base64_encode(keys_.sign(archive, "timestamp:1\tversion:0.25.0"))));
        app_->states().manage(std::make_shared<UpdateService>(UpdateService{
            .settings =
                UpdaterSettings{
                    .feed_url = server_.url("/latest.json"),
                    .public_key = keys_.public_key_setting(),
                    .running_version = "0.24.0",
                    .install_path = installed_,
                    .platform = "linux-test",
                    .allow_loopback_http = true,
                },
            .restart =
                [this](const std::filesystem::path& path) { record("restart " + path.string()); },
            .sleep = [this](std::chrono::seconds delay) { wait(delay); },
        }));
    }

    void record(std::string event) {
        // Events come from the application's tasks as well as from the test's own thread, so the
        // list is touched only under the lock, and events() hands out a copy.
        common::Lock lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        common::Lock lock(mutex_);
        return events_;
    }
    // The start-up wait: recorded, then held until the test lets it go.
    void wait(std::chrono::seconds delay) {
        // Recorded before the latch is released, so a test woken by it already finds the event in
        // the list.
        record(fmt::format("wait {}s", delay.count()));
        start_waiting_.count_down();
        start_wait_released_.wait();
    }

    tirva::testing::TempDir dir_;
    testing::MinisignKeyPair keys_;
    testing::UpdateServer server_;
    std::filesystem::path installed_;
    std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
    // Each latch starts at 1 and cannot be set again, so a test may go through the start-up wait
    // only once; counting down a second time would break the latch's precondition.
    std::latch start_waiting_{1};
    std::latch start_wait_released_{1};
    common::Mutex mutex_;
    std::vector<std::string> events_ TIRVA_GUARDED_BY(mutex_);
};

TEST_F(UpdateTasksTest, TheStartupRunWaitsFiveSecondsThenInstallsSilentlyForTheNextStart) {
    // Released beforehand, because the run below is on this very thread and would otherwise wait
    // for itself for ever.
    start_wait_released_.count_down();
    updater_start_task(app_);
    EXPECT_THAT(events(), ElementsAre("wait 5s"));
    // One notification, after the installation: no word about the download and no restart event
    // above, since the running program is left alone until it is next started.
    EXPECT_THAT(app_->notifications(),
                ElementsAre(Notification{"Tirva",
                                         "Mise à jour 0.25.0 installée. Elle s'appliquera "
                                         "au prochain démarrage d'Tirva."}));
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
}

TEST_F(UpdateTasksTest, TheTrayRunGoesAheadWhileTheStartupRunWaitsAndRestartsTheInstalledPath) {
    app_->spawn("updater_start_task", [app = app_] { updater_start_task(app); });
    // Makes sure the start-up run is already held in its wait, so the tray run really overlaps
    // with it and the order of events is fixed.
    start_waiting_.wait();
    check_updates_task(app_);
    // The restart gets the installed path, where the new executable now lies. The start-up run is
    // still held and has added nothing but its wait.
    EXPECT_THAT(events(), ElementsAre("wait 5s", "restart " + installed_.string()));
    EXPECT_THAT(app_->notifications(),
                ElementsAre(Notification{"Tirva", "Téléchargement de la mise à jour 0.25.0…"},
                            Notification{"Tirva", "Mise à jour 0.25.0 installée — redémarrage…"}));
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);

    // The start-up run, once its wait ends, still downloads (this process runs 0.24.0), but
    // finds that release installed already: it installs and shows nothing.
    start_wait_released_.count_down();
    app_->join_tasks();
    EXPECT_EQ(app_->notifications().size(), 2u);
    // One download for each run: the second is fetched in full before the installed release is
    // found to be the same.
    EXPECT_EQ(server_.archive_requests(), 2);
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
}

TEST(UpdateUnavailableTest, OnlyAnInteractiveRunSaysSo) {
    const Notification unavailable{"Tirva", "Mise à jour indisponible pour le moment."};
    // Two ways of having no updater, a service never registered and one whose settings are an
    // error, must look the same to the user.
    for (const bool registered : {false, true}) {
        const auto app = std::make_shared<FakeAppHandle>();
        if (registered) {
            app->states().manage(std::make_shared<UpdateService>(
                UpdateService{.settings = std::unexpected(std::string("no /proc"))}));
        }
        // The quiet run comes first because notifications add up; the single one expected
        // afterwards then belongs to the interactive run.
        check_for_updates(app, false);
        EXPECT_THAT(app->notifications(), IsEmpty());
        check_updates_task(app);
        EXPECT_THAT(app->notifications(), ElementsAre(unavailable));
    }
}

}  // namespace
}  // namespace tirva::app

#include "drive/updater/updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <fmt/format.h>

#include <thread>

#include "drive/unique_fd.hpp"
#include "minisign_cli.hpp"
#include "tar_builder.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/testing/temp_dir.hpp"
#include "update_server.hpp"

namespace tirva::app {
namespace {

using testing::TarEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kOldExecutable = "#!/bin/sh\necho old\n";
constexpr std::string_view kNewExecutable = "#!/bin/sh\necho new 0.25.0\n";

class RecordingNotifier final : public Notifier {
  public:
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(title, "Tirva");
        bodies_.emplace_back(body);
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
};

// A port on loopback where nothing listens.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::minisign_available()) GTEST_SKIP() << "minisign is not installed";
        keys_ = std::make_unique<testing::MinisignKeyPair>();
        install_dir_ = dir_.mkdir("opt/tirva");
        installed_ = dir_.write("opt/tirva/tirva", kOldExecutable);
        settings_ = {
            .feed_url = server_.url("/latest.json"),
            .public_key = keys_->public_key_setting(),
            .running_version = "0.24.0",
            .install_path = installed_,
            .platform = "linux-test",
            .allow_loopback_http = true,
        };
    }

    // Publishes `entries` as release `version`, signed by `signer`.
    void publish(std::string_view version, const std::vector<TarEntry>& entries,
                 const testing::MinisignKeyPair* signer = nullptr) {
        const auto archive = dir_ / "release.tar.gz";
        testing::write_tar_gz(archive, entries);
        const auto signature = (signer ? *signer : *keys_).sign(archive, "release");
        server_.set_archive(testing::read_text(archive));
        server_.set_feed(fmt::format(
            R"({{"version":"{}","platforms":{{"linux-test":{{"url":"{}","signature":"{}"}}}}}})",
            version, server_.url("/tirva.tar.gz"), testing::base64_encode(signature)));
    }
    void publish_release(std::string_view version = "0.25.0") {
        publish(version, {{"tirva", TarEntry::Kind::File, std::string(kNewExecutable)}});
    }

    // Runs one check and gives its notifications.
    std::vector<std::string> run(bool interactive) {
        RecordingNotifier notifier;
        Updater updater(settings_, notifier, [this](const std::filesystem::path& path) {
            restarts_.push_back(path);
        });
        updater.check_for_updates(interactive);
        return notifier.bodies();
    }

    std::vector<std::string> install_dir_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(install_dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    void expect_unchanged() {
        EXPECT_EQ(testing::read_text(installed_), kOldExecutable);
        EXPECT_THAT(install_dir_entries(), ElementsAre("tirva"));
        EXPECT_THAT(restarts_, IsEmpty());
    }

    tirva::testing::TempDir dir_;
    testing::UpdateServer server_;
    std::unique_ptr<testing::MinisignKeyPair> keys_;
    std::filesystem::path install_dir_;
    std::filesystem::path installed_;
    UpdaterSettings settings_;
    std::vector<std::filesystem::path> restarts_;
};

TEST_F(UpdaterTest, NewerSignedReleaseInstallsSilentlyForTheNextStart) {
    publish_release();
    EXPECT_THAT(run(false), ElementsAre("Mise à jour 0.25.0 installée. Elle s'appliquera au "
                                        "prochain démarrage d'Tirva."));
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
    EXPECT_EQ(std::filesystem::status(installed_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    EXPECT_THAT(install_dir_entries(), ElementsAre("tirva"));
    EXPECT_THAT(restarts_, IsEmpty());
}

TEST_F(UpdaterTest, NewerSignedReleaseInstallsInteractivelyThenRestartsTheInstalledPath) {
    publish_release();
    EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…",
                                       "Mise à jour 0.25.0 installée — redémarrage…"));
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
    EXPECT_THAT(restarts_, ElementsAre(installed_));
}

TEST_F(UpdaterTest, RunningOrOlderVersionIsNoUpdateAndDownloadsNothing) {
    for (std::string_view version : {"0.24.0", "0.24.0+rebuild", "0.23.9", "0.24.0-rc.1"}) {
        publish_release(version);
        EXPECT_THAT(run(false), IsEmpty()) << version;
        EXPECT_THAT(run(true), ElementsAre("Tirva est à jour.")) << version;
    }
    // A feed without this platform's entry is still "up to date" when nothing is newer.
    server_.set_feed(R"({"version":"0.24.0","platforms":{}})");
    EXPECT_THAT(run(true), ElementsAre("Tirva est à jour."));
    EXPECT_EQ(server_.archive_requests(), 0);
    expect_unchanged();
}

TEST_F(UpdaterTest, FailedChecksNotifyOnlyInteractively) {
    const std::string_view kCheckFailed = "Impossible de vérifier les mises à jour (réseau ?).";
    auto expect_check_failure = [&](std::string_view why) {
        EXPECT_THAT(run(false), IsEmpty()) << why;
        EXPECT_THAT(run(true), ElementsAre(kCheckFailed)) << why;
    };
    settings_.feed_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
    expect_check_failure("connection refused");

    settings_.feed_url = server_.url("/missing.json");
    expect_check_failure("HTTP 404");

    settings_.feed_url = server_.url("/latest.json");
    for (std::string_view feed : {"not json", R"({"version":"0.25","platforms":{}})",
                                  R"({"version":"0.25.0","platforms":{}})"}) {
        server_.set_feed(std::string(feed));
        expect_check_failure(feed);
    }
    server_.set_feed(R"({"version":"0.25.0","platforms":{"linux-test":{"url":)"
                     R"("http://192.0.2.1/tirva.tar.gz","signature":"c2ln"}}})");
    expect_check_failure("archive over plain http to another host");
    EXPECT_EQ(server_.archive_requests(), 0);
    expect_unchanged();
}

TEST_F(UpdaterTest, UpdaterThatCannotBeSetUpNotifiesOnlyInteractively) {
    publish_release();
    const std::string_view kUnavailable = "Mise à jour indisponible pour le moment.";
    const auto good = settings_;
    const std::vector<std::function<void(UpdaterSettings&)>> defects = {
        [](UpdaterSettings& s) { s.public_key = ""; },
        [](UpdaterSettings& s) { s.public_key = "untrusted comment: not a key"; },
        [](UpdaterSettings& s) { s.running_version = "0.24"; },
        [](UpdaterSettings& s) { s.allow_loopback_http = false; },
        [](UpdaterSettings& s) { s.feed_url = "ftp://127.0.0.1/latest.json"; },
        [&](UpdaterSettings& s) { s.install_path = install_dir_ / "not-installed"; },
        [&](UpdaterSettings& s) { s.install_path = install_dir_; },
    };
    for (const auto& defect : defects) {
        settings_ = good;
        defect(settings_);
        EXPECT_THAT(run(false), IsEmpty());
        EXPECT_THAT(run(true), ElementsAre(kUnavailable));
    }
    EXPECT_EQ(server_.feed_requests(), 0);
    expect_unchanged();
}

TEST_F(UpdaterTest, ReleaseThatFailsToInstallReplacesNothing) {
    const std::string_view kInstallFailed = "Échec de l'installation de la mise à jour.";
    testing::MinisignKeyPair stranger;
    const std::pair<std::string_view, std::function<void()>> cases[] = {
        {"signed by another key",
         [&] { publish("0.25.0", {{"tirva", TarEntry::Kind::File, "evil"}}, &stranger); }},
        {"entry climbing out",
         [&] {
             publish("0.25.0", {{"tirva", TarEntry::Kind::File, "new"},
                                {"../../x", TarEntry::Kind::File, "outside"}});
         }},
        {"link entry",
         [&] {
             publish("0.25.0", {{"tirva", TarEntry::Kind::Symlink, "/bin/sh"}});
         }},
        {"no executable of that name",
         [&] { publish("0.25.0", {{"other", TarEntry::Kind::File, "new"}}); }},
        {"a directory in its place",
         [&] { publish("0.25.0", {{"tirva/", TarEntry::Kind::Directory, ""}}); }},
    };
    for (const auto& [why, make_release] : cases) {
        make_release();
        EXPECT_THAT(run(false), IsEmpty()) << why;
        EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…",
                                           kInstallFailed))
            << why;
        expect_unchanged();
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "opt/x"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));

    // A corrupted download fails the same way.
    publish_release();
    server_.set_archive(testing::read_text(dir_ / "release.tar.gz") + "tail");
    EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…", kInstallFailed));
    settings_.max_archive_bytes = 16;
    publish_release();
    EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…", kInstallFailed));
    expect_unchanged();
}

TEST_F(UpdaterTest, AnInstallHoldsTheInstallDirectoryLockUntilItEnds) {
    publish_release();
    server_.hold_archives();
    RecordingNotifier notifier;
    Updater updater(settings_, notifier, [](const std::filesystem::path&) {});
    std::thread run([&] { updater.check_for_updates(false); });
    server_.wait_for_archive_requests(1);

    UniqueFd probe(::open(install_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(probe);
    EXPECT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    server_.release_archives();
    run.join();
    EXPECT_EQ(::flock(probe.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
}

TEST_F(UpdaterTest, OverlappingRunsBothInstallAndLeaveNothingBehind) {
    publish_release();
    server_.hold_archives();
    RecordingNotifier notifier;
    Updater updater(settings_, notifier, [](const std::filesystem::path&) {});
    std::thread first([&] { updater.check_for_updates(false); });
    std::thread second([&] { updater.check_for_updates(false); });
    server_.wait_for_archive_requests(1);
    server_.release_archives();
    first.join();
    second.join();
    EXPECT_EQ(server_.archive_requests(), 2);
    EXPECT_EQ(server_.max_concurrent_archives(), 1);
    EXPECT_EQ(notifier.bodies().size(), 2u);
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
    EXPECT_THAT(install_dir_entries(), ElementsAre("tirva"));
}

}  // namespace
}  // namespace tirva::app

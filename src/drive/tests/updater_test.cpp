/*
 * Runs the updater as a whole against a loopback server, real signatures and a temporary install
 * folder. `publish()` packs, signs and serves a release, and `run()` makes one check with a new
 * Updater built from `settings_`. Tests change the server or the settings between the two. They
 * judge the outcome by the notifications, the files in the install folder and the recorded
 * restarts. The tests about locking and overlap build their own Updater, so that they can run it
 * on other threads while downloads are held.
 */
#include "tirva/drive/updater/updater.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "minisign_cli.hpp"
#include "tar_builder.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/common/unique_fd.hpp"
#include "tirva/testing/temp_dir.hpp"
#include "update_server.hpp"
#include "updater/release_installer.hpp"

namespace tirva::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TarEntry;
using ::testing::UnorderedElementsAre;

// Shown alike for a bad signature, a bad archive and a missed deadline, so the tests add their own
// description of the cause.
constexpr std::string_view kInstallFailed = "Échec de l'installation de la mise à jour.";

// These scripts are compared, not run: their text tells which build is installed.
constexpr std::string_view kOldExecutable = "#!/bin/sh\necho old\n";
constexpr std::string_view kNewExecutable = "#!/bin/sh\necho new 0.25.0\n";

// Keeps the notifications in order. It locks because overlapping checks notify from two threads,
// and `bodies()` returns a copy for the same reason.
class RecordingNotifier final : public Notifier {
  public:
    void notify(std::string_view title, std::string_view body) override {
        common::Lock lock(mutex_);
        EXPECT_EQ(title, "Tirva");
        bodies_.emplace_back(body);
    }
    std::vector<std::string> bodies() const {
        common::Lock lock(mutex_);
        return bodies_;
    }

  private:
    mutable common::Mutex mutex_;
    std::vector<std::string> bodies_ TIRVA_GUARDED_BY(mutex_);
};

// A port on loopback where nothing listens.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind takes a free port, and getsockname then tells which. The socket
    // does not listen and is closed again, so a connection to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The port is stored in network byte order.
    return ntohs(address.sin_port);
}

// The server member starts with the fixture, before SetUp, so its port is already known when the
// settings are filled in.
class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::minisign_available()) GTEST_SKIP() << "minisign is not installed";
        keys_ = std::make_unique<testing::MinisignKeyPair>();
        install_dir_ = dir_.mkdir("opt/tirva");
        installed_ = dir_.write("opt/tirva/tirva", kOldExecutable);
        // These settings work as they stand; a test spoils or tightens single fields. The test
        // server speaks plain http, which needs `allow_loopback_http`.
        settings_ = {
            .feed_url = server_.url("/latest.json"),
            .public_key = keys_->public_key_setting(),
            .running_version = "0.24.0",
            .install_path = installed_,
            .platform = "linux-test",
            .allow_loopback_http = true,
        };
    }

    // Publishes `entries` as release `version`, signed by `signer` with `trusted_comment`
    // (by default the fields a release is signed with, naming `version`).
    void publish(std::string_view version, const std::vector<TarEntry>& entries,
                 const testing::MinisignKeyPair* signer = nullptr,
                 std::optional<std::string> trusted_comment = std::nullopt) {
        // Each call overwrites this file, and one test reads it back to serve a damaged copy.
        const auto archive = dir_ / "release.tar.gz";
        testing::write_tar_gz(archive, entries);
        // The fields of the trusted comment are separated by tabs, and the updater compares the
        // version field with the feed.
        const auto comment = trusted_comment.value_or(
            fmt::format("timestamp:1760000000\tfile:tirva.tar.gz\tversion:{}", version));
        // Signing follows packing because the signature covers the finished archive's bytes.
        const auto signature = (signer ? *signer : *keys_).sign(archive, comment);
        server_.set_archive(testing::read_text(archive));
        // The feed carries the whole signature file in base64, not just its signature line.
        // Doubled braces are fmt's way to write a single one.
        server_.set_feed(fmt::format(
            R"({{"version":"{}","platforms":{{"linux-test":{{"url":"{}","signature":"{}"}}}}}})",
            version, server_.url("/tirva.tar.gz"), testing::base64_encode(signature)));
    }
    void publish_release(std::string_view version = "0.25.0",
                         std::string_view content = kNewExecutable) {
        publish(version, {{"tirva", TarEntry::Kind::File, std::string(content)}});
    }

    // Runs one check and gives its notifications.
    std::vector<std::string> run(bool interactive) {
        RecordingNotifier notifier;
        // Restarts are recorded instead of carried out. `restarts_` belongs to the fixture, so it
        // adds up over several runs in a test.
        Updater updater(settings_, notifier,
                        [this](const std::filesystem::path& path) { restarts_.push_back(path); });
        updater.check_for_updates(interactive);
        return notifier.bodies();
    }

    // Includes hidden names, so a leftover staging folder shows up. The order is unspecified,
    // which is why lists of several names are compared unordered.
    std::vector<std::string> install_dir_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(install_dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    // Proves that a run left the old executable in place, no other file beside it, and no restart.
    // It does not suit a test that has installed something before.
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
    // A silent run announces only the finished install; the download notice belongs to interactive
    // runs.
    EXPECT_THAT(run(false), ElementsAre("Mise à jour 0.25.0 installée. Elle s'appliquera au "
                                        "prochain démarrage d'Tirva."));
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
    EXPECT_EQ(std::filesystem::status(installed_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    // The staging folder is gone, and `.tirva.installed` now lies beside the executable.
    EXPECT_THAT(install_dir_entries(), UnorderedElementsAre("tirva", ".tirva.installed"));
    EXPECT_THAT(restarts_, IsEmpty());
}

TEST_F(UpdaterTest, NewerSignedReleaseInstallsInteractivelyThenRestartsTheInstalledPath) {
    publish_release();
    EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…",
                                       "Mise à jour 0.25.0 installée — redémarrage…"));
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
    // Exactly one restart is asked for, with the path the release was installed to.
    EXPECT_THAT(restarts_, ElementsAre(installed_));
}

TEST_F(UpdaterTest, RunningOrOlderVersionIsNoUpdateAndDownloadsNothing) {
    // The build metadata of "0.24.0+rebuild" does not make it newer than the running 0.24.0, and a
    // release candidate is older than its release.
    for (std::string_view version : {"0.24.0", "0.24.0+rebuild", "0.23.9", "0.24.0-rc.1"}) {
        publish_release(version);
        EXPECT_THAT(run(false), IsEmpty()) << version;
        EXPECT_THAT(run(true), ElementsAre("Tirva est à jour.")) << version;
    }
    // A feed without this platform's entry is still "up to date" when nothing is newer.
    server_.set_feed(R"({"version":"0.24.0","platforms":{}})");
    EXPECT_THAT(run(true), ElementsAre("Tirva est à jour."));
    // Covers all nine runs above: the version alone decides, before the archive is asked for.
    EXPECT_EQ(server_.archive_requests(), 0);
    expect_unchanged();
}

TEST_F(UpdaterTest, FailedChecksNotifyOnlyInteractively) {
    const std::string_view kCheckFailed = "Impossible de vérifier les mises à jour (réseau ?).";
    // Tries each failure in both modes: silent runs say nothing, interactive ones show the same
    // general message.
    auto expect_check_failure = [&](std::string_view why) {
        EXPECT_THAT(run(false), IsEmpty()) << why;
        EXPECT_THAT(run(true), ElementsAre(kCheckFailed)) << why;
    };
    settings_.feed_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
    expect_check_failure("connection refused");

    settings_.feed_url = server_.url("/missing.json");
    expect_check_failure("HTTP 404");

    settings_.feed_url = server_.url("/latest.json");
    // The last feed is well formed and newer but has no archive for this platform. That counts as
    // a failed check, while the same gap in a feed that is not newer means "up to date".
    for (std::string_view feed : {"not json", R"({"version":"0.25","platforms":{}})",
                                  R"({"version":"0.25.0","platforms":{}})"}) {
        server_.set_feed(std::string(feed));
        expect_check_failure(feed);
    }
    // `allow_loopback_http` covers loopback only, so a plain http address elsewhere is refused
    // while checking, before any download notice.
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
    // Each defect is applied alone to a copy of the working settings, so no defect can hide
    // another. They cover the key, the running version, the feed's address and the install path,
    // which must be an existing file and not a folder.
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
    // The settings are checked before any request: even the feed is not fetched.
    EXPECT_EQ(server_.feed_requests(), 0);
    expect_unchanged();
}

TEST_F(UpdaterTest, ReleaseThatFailsToInstallReplacesNothing) {
    // A valid pair, but not the one whose public key is in the settings.
    testing::MinisignKeyPair stranger;
    // The releases are made by functions, because each publish replaces the one being served; the
    // loop makes each just before its runs.
    const std::pair<std::string_view, std::function<void()>> cases[] = {
        {"signed by another key",
         [&] {
             publish("0.25.0", {{"tirva", TarEntry::Kind::File, "evil"}}, &stranger);
         }},
        {"entry climbing out",
         [&] {
             // A proper executable comes first, so the whole archive must be refused, not just the
             // bad entry skipped.
             publish("0.25.0", {{"tirva", TarEntry::Kind::File, "new"},
                                {"../../x", TarEntry::Kind::File, "outside"}});
         }},
        {"link entry",
         [&] {
             // The name is right but the entry is a link; installing it would put a link to
             // another program in place of the executable.
             publish("0.25.0", {{"tirva", TarEntry::Kind::Symlink, "/bin/sh"}});
         }},
        {"no executable of that name",
         [&] {
             publish("0.25.0", {{"other", TarEntry::Kind::File, "new"}});
         }},
        {"a directory in its place",
         [&] {
             publish("0.25.0", {{"tirva/", TarEntry::Kind::Directory, ""}});
         }},
    };
    for (const auto& [why, make_release] : cases) {
        make_release();
        EXPECT_THAT(run(false), IsEmpty()) << why;
        EXPECT_THAT(run(true),
                    ElementsAre("Téléchargement de la mise à jour 0.25.0…", kInstallFailed))
            << why;
        expect_unchanged();
    }
    // "../../x" would land in one of these places if resolved from a staging folder or from the
    // install folder. A file inside the install folder would already fail `expect_unchanged`.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "opt/x"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));

    // A corrupted download fails the same way.
    publish_release();
    // The feed still carries the signature of the intact archive, and the four added bytes no
    // longer match it.
    server_.set_archive(testing::read_text(dir_ / "release.tar.gz") + "tail");
    EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…", kInstallFailed));
    // A gzip file has at least 18 bytes of header and trailer, so no archive fits this limit.
    settings_.max_archive_bytes = 16;
    publish_release();
    EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…", kInstallFailed));
    expect_unchanged();
}

// A release signed as another version than the feed announces is refused: whoever controls the
// feed cannot roll users back to an older signed build.
TEST_F(UpdaterTest, ReleaseSignedAsAnotherVersionThanTheFeedsIsRefused) {
    const std::vector<TarEntry> old_build = {{"tirva", TarEntry::Kind::File, "signed 0.20.0"}};
    // The signatures themselves are good and the feed says 0.30.0 each time, so only the
    // comparison with the signed version can refuse these.
    const std::pair<std::string_view, std::string> cases[] = {
        {"older version", "timestamp:1\tfile:tirva.tar.gz\tversion:0.20.0"},
        {"no version field", "timestamp:1\tfile:tirva.tar.gz"},
        {"version in the untrusted comment only", "release 0.30.0"},
    };
    for (const auto& [why, comment] : cases) {
        publish("0.30.0", old_build, nullptr, comment);
        EXPECT_THAT(run(true),
                    ElementsAre("Téléchargement de la mise à jour 0.30.0…", kInstallFailed))
            << why;
        expect_unchanged();
    }
    // Equal by precedence: build metadata does not count.
    publish("0.30.0", {{"tirva", TarEntry::Kind::File, "0.30.0"}}, nullptr,
            "version:0.30.0+ci.7\ttimestamp:1");
    EXPECT_THAT(run(false), ElementsAre("Mise à jour 0.30.0 installée. Elle s'appliquera au "
                                        "prochain démarrage d'Tirva."));
    EXPECT_EQ(testing::read_text(installed_), "0.30.0");
}

TEST(SignedVersionTest, TheTrustedCommentMustNameTheFeedsVersion) {
    const auto announced = *common::parse_semver("1.2.3");
    // Fields are split at tabs and their names match exactly. "timestamp:1 version:1.2.3" is
    // therefore a single timestamp field, and "Version" is not "version". A repeated field is
    // refused even when both values agree, and a trailing space is not trimmed.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"", "the signature names no version"},
        {"timestamp:1\tfile:a.tar.gz", "the signature names no version"},
        {"timestamp:1 version:1.2.3", "the signature names no version"},
        {"Version:1.2.3", "the signature names no version"},
        {"version:1.2.3\tversion:1.2.3", "the signature names more than one version"},
        {"version:1.2", "the signature's version is not valid: "},
        {"version:1.2.3 ", "the signature's version is not valid: "},
        {"file:x\tversion:1.2.2",
         "the release is signed as version 1.2.2, not 1.2.3 as the feed says"},
        {"version:1.2.3-rc.1",
         "the release is signed as version 1.2.3-rc.1, not 1.2.3 as the feed says"},
    };
    for (const auto& [comment, message] : refused) {
        const auto checked = check_signed_version(comment, announced, "1.2.3");
        ASSERT_FALSE(checked) << comment;
        // Only the beginning is compared, since the messages ending in a colon go on with the
        // reason the version is not valid.
        EXPECT_TRUE(checked.error().starts_with(message)) << checked.error();
    }
    // The version field may stand anywhere, and build metadata does not count.
    for (std::string_view comment :
         {"version:1.2.3", "timestamp:1\tfile:a\tversion:1.2.3", "version:1.2.3+build.5\tfile:a"}) {
        EXPECT_TRUE(check_signed_version(comment, announced, "1.2.3")) << comment;
    }
}

// A server that sends a byte now and then never keeps a run alive beyond its deadline.
TEST_F(UpdaterTest, SlowFeedOrArchiveEndsAtItsDeadlineWithTheOutcomeShown) {
    publish_release();
    // With a byte every 20 ms, about ten arrive in 200 ms. Data keeps coming, so a limit on idle
    // time would not end this run; only a deadline for the whole transfer does.
    settings_.feed_deadline = std::chrono::milliseconds(200);
    server_.trickle_feed(true);
    EXPECT_THAT(run(true), ElementsAre("Impossible de vérifier les mises à jour (réseau ?)."));
    EXPECT_EQ(server_.archive_requests(), 0);

    // The feed arrives in time; the archive does not.
    server_.trickle_feed(false);
    server_.trickle_archives(true);
    settings_.archive_deadline = std::chrono::milliseconds(200);
    EXPECT_THAT(run(true), ElementsAre("Téléchargement de la mise à jour 0.25.0…", kInstallFailed));
    // The only archive request is from the second run, as the first ended at the feed.
    EXPECT_EQ(server_.archive_requests(), 1);
    expect_unchanged();
}

// The install lock is not held while a run downloads: another run, or another process, may
// install meanwhile; the lock covers only extraction and replacement.
TEST_F(UpdaterTest, TheInstallLockIsFreeWhileAnArchiveDownloads) {
    publish_release();
    server_.hold_archives();
    RecordingNotifier notifier;
    Updater updater(settings_, notifier, [](const std::filesystem::path&) {});
    std::thread run([&] { updater.check_for_updates(false); });
    // From here the run is known to be in its download: the request is counted and its answer
    // held.
    server_.wait_for_archive_requests(1);

    // flock belongs to the open file description, so this separate open conflicts with a lock held
    // by the updater, even within one process.
    common::UniqueFd probe(::open(install_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(probe);
    // LOCK_NB makes the call fail at once, instead of waiting, if the lock is taken.
    EXPECT_EQ(::flock(probe.get(), LOCK_EX | LOCK_NB), 0);
    // The run needs this lock to install, so the probe gives it up before the download is
    // released.
    ASSERT_EQ(::flock(probe.get(), LOCK_UN), 0);
    server_.release_archives();
    run.join();
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
}

// Overlapping runs both download; the first to take the install lock installs, and the other,
// finding that build installed, installs nothing.
TEST_F(UpdaterTest, OverlappingRunsInstallOnce) {
    publish_release();
    server_.hold_archives();
    RecordingNotifier notifier;
    Updater updater(settings_, notifier,
                    [this](const std::filesystem::path& path) { restarts_.push_back(path); });
    std::thread first([&] { updater.check_for_updates(false); });
    std::thread second([&] { updater.check_for_updates(true); });
    // Both requests must have arrived before the release, which makes the overlap certain instead
    // of a matter of timing.
    server_.wait_for_archive_requests(2);
    server_.release_archives();
    first.join();
    second.join();
    EXPECT_EQ(server_.max_concurrent_archives(), 2);
    const auto bodies = notifier.bodies();
    const std::string silent_installed =
        "Mise à jour 0.25.0 installée. Elle s'appliquera au prochain démarrage d'Tirva.";
    const std::string interactive_installed = "Mise à jour 0.25.0 installée — redémarrage…";
    // Either run may take the lock first, so both texts are counted and together must come to one.
    const auto installs = std::ranges::count(bodies, silent_installed) +
                          std::ranges::count(bodies, interactive_installed);
    EXPECT_EQ(installs, 1) << ::testing::PrintToString(bodies);
    // If the silent run installs, the interactive one reports "up to date": one of each. If the
    // interactive run installs, the silent one says nothing, and both counts are 0.
    EXPECT_EQ(std::ranges::count(bodies, std::string("Tirva est à jour.")),
              std::ranges::count(bodies, silent_installed));
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
    EXPECT_THAT(install_dir_entries(), UnorderedElementsAre("tirva", ".tirva.installed"));
}

// The check under the install lock compares with the build installed now, not the running one:
// a release older than what another run installed is not installed over it.
TEST_F(UpdaterTest, ReleaseNoNewerThanTheInstalledBuildInstallsNothing) {
    // `running_version` stays at 0.24.0 throughout, as if the application had not been restarted
    // since.
    publish_release("0.26.0", "0.26.0 build");
    EXPECT_EQ(run(false).size(), 1u);
    ASSERT_EQ(testing::read_text(installed_), "0.26.0 build");

    // Both are newer than the running 0.24.0, so they are downloaded. Then the installed 0.26.0
    // rules them out: one is older, the other equal.
    for (std::string_view version : {"0.25.0", "0.26.0"}) {
        publish_release(version, "another build");
        EXPECT_THAT(run(true),
                    ElementsAre(fmt::format("Téléchargement de la mise à jour {}…", version),
                                "Tirva est à jour."))
            << version;
        EXPECT_EQ(testing::read_text(installed_), "0.26.0 build");
    }
    // An executable put in place by other means is the running build again.
    std::filesystem::remove(installed_);
    // `.tirva.installed` is still there from the 0.26.0 install but no longer describes this file.
    // 0.25.0 is compared with the running 0.24.0 again and installs.
    dir_.write("opt/tirva/tirva", kOldExecutable);
    publish_release("0.25.0");
    EXPECT_EQ(run(false).size(), 1u);
    EXPECT_EQ(testing::read_text(installed_), kNewExecutable);
}

// Staging folders of this executable that no run holds were left by a killed run: each run
// removes them first. A run's own folder, and other programs' folders, stay.
TEST_F(UpdaterTest, StaleStagingFoldersAreRemovedAtStart) {
    // Two abandoned folders, one with a nested tree, and one whose name belongs to another
    // program.
    dir_.write("opt/tirva/.tirva.update-AbC123/archive", "half a download");
    dir_.write("opt/tirva/.tirva.update-XyZ789/files/tirva", "extracted");
    dir_.write("opt/tirva/.other.update-AbC123/archive", "not ours");
    const auto live = dir_.mkdir("opt/tirva/.tirva.update-Live01");
    const auto outside = dir_.write("elsewhere/keep", "kept");
    // The link's name fits the pattern, but it is not a folder. It must stay, and nothing may be
    // deleted through it.
    std::filesystem::create_directory_symlink(outside.parent_path(),
                                              install_dir_ / ".tirva.update-Link01");
    // The lock on the folder marks it as in use; without it this one would be removed like the
    // first two.
    common::UniqueFd held(::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    // The running version is published, so this run installs nothing and the listing below shows
    // the cleaning alone.
    publish_release("0.24.0");
    EXPECT_THAT(run(true), ElementsAre("Tirva est à jour."));
    EXPECT_THAT(install_dir_entries(),
                UnorderedElementsAre("tirva", ".other.update-AbC123", ".tirva.update-Live01",
                                     ".tirva.update-Link01"));
    EXPECT_EQ(testing::read_text(outside), "kept");
}

}  // namespace
}  // namespace tirva::app

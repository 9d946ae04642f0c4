/*
 * Starts the engine for a server already signed in to, and checks what that needs and which folder
 * it syncs. The tests prepare a stored token and an accounts file, call the start command, and
 * read the result from the recorded daemons. The last two tests call the folder helpers directly,
 * with the environment pointing at a temporary home.
 */
#include <gtest/gtest.h>

#include "commands.hpp"
#include "drive_fixture.hpp"
#include "sync_folder.hpp"
#include "tirva/drive/accounts.hpp"

namespace tirva::app {
namespace {

using tirva::testing::TempDir;

class StartCommandTest : public testing::DriveFixture {
  protected:
    void record(std::string_view base_url, std::string_view org,
                std::optional<std::filesystem::path> root) {
        // Opening a file for writing does not create its directories, so they have to be there
        // first.
        std::filesystem::create_directories(accounts_file().parent_path());
        // The file is read, extended and written again in full, so records added earlier in the
        // same test survive.
        std::vector<AccountRecord> records = read_accounts(accounts_file());
        records.push_back({std::string(base_url), std::string(org),
                           root ? std::optional(root->string()) : std::nullopt});
        std::ofstream(accounts_file(), std::ios::binary | std::ios::trunc)
            << accounts_json(records);
    }
    [[nodiscard]] shell::CallResult start(std::string base_url,
                                          std::optional<std::string> root = std::nullopt) {
        return drive_start(app, state, std::move(base_url), std::move(root));
    }
};

TEST_F(StartCommandTest, RefusesWithoutTokenOrRecordInThatOrder) {
    const std::string url = "https://drive.example/";
    const std::string no_token = "no stored credentials for " + url + " — call drive_login first";
    const std::string no_record = "no cached organization for " + url + " — call drive_login first";

    EXPECT_EQ(start(url), std::unexpected(no_token));  // neither token nor record
    record("https://drive.example", "org-1", std::nullopt);
    // The token is checked before the record, so with a record alone the answer still speaks of
    // credentials.
    EXPECT_EQ(start(url), std::unexpected(no_token));  // a record but no token (signed out)

    std::filesystem::remove(accounts_file());
    store_token("https://drive.example");
    EXPECT_EQ(start(url), std::unexpected(no_record));  // no file
    // The entry is valid JSON but names no organization, and it is answered just as a missing file
    // is.
    std::ofstream(accounts_file()) << "[{\"base_url\": \"https://drive.example\"}]";
    EXPECT_EQ(start(url), std::unexpected(no_record));  // a damaged file
    // An empty address gets as far as the keychain lookup, whose own error is answered, and not
    // one of the two texts above.
    EXPECT_EQ(start(""),
              std::unexpected(std::string("Attribute user is invalid: cannot be empty")));
    EXPECT_TRUE(daemons.records().empty());
}

TEST_F(StartCommandTest, ChoosesTheArgumentThenTheRecordedFolderThenTheDefault) {
    store_token("https://drive.example");
    record("https://drive.example", "org-1", std::nullopt);
    // With neither an argument nor a recorded folder, the account's key names the folder under
    // "Tirva Drive".
    const std::string key = account_key("https://drive.example", "org-1");

    ASSERT_EQ(start("https://drive.example/"), common::Json(nullptr));
    EXPECT_EQ(daemons.records().back().config.local_root, home.path() / "Tirva Drive" / key);

    ASSERT_EQ(start("https://drive.example", folder("Chosen").string()), common::Json(nullptr));
    // The argument wins over the default and is written to the record, which the next start relies
    // on.
    EXPECT_EQ(daemons.records().back().config.local_root, folder("Chosen"));
    EXPECT_EQ(cached_local_root("https://drive.example"), folder("Chosen").string())
        << "the record follows the folder the engine was started with";

    // No argument this time: the folder recorded by the start before is used, not the default.
    ASSERT_EQ(start("https://drive.example"), common::Json(nullptr));
    EXPECT_EQ(daemons.records().back().config.local_root, folder("Chosen"));
    for (const auto& daemon : daemons.records()) {
        EXPECT_EQ(daemon.config.device_name, "Tirva Desktop");
    }
    // Three starts left three daemon records but one running daemon, so a new start replaces the
    // engine before it.
    EXPECT_EQ(daemons.running(), 1u);
}

TEST_F(StartCommandTest, ARelativeFolderArgumentIsRefused) {
    store_token("https://drive.example");
    record("https://drive.example", "org-1", std::nullopt);
    // A relative path is not resolved against the working directory; the answer repeats it as
    // given.
    EXPECT_EQ(start("https://drive.example", "Sync"),
              std::unexpected(std::string("sync folder must be an absolute path: Sync")));
    EXPECT_TRUE(daemons.records().empty());
}

TEST(RecordedSyncFolderTest, IsUsedOnlyForTheSameOrganization) {
    TempDir home;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ASSERT_TRUE(save_accounts_in(home.path() / "zavik-drive/accounts.json", "https://d.example",
                                 "org-a", "/home/u/A"));
    // The slash at the end makes no difference to the lookup. The organization does: a folder
    // recorded for org-a must not be used for org-b on the same server.
    EXPECT_EQ(recorded_sync_folder("https://d.example/", "org-a"), "/home/u/A");
    EXPECT_EQ(recorded_sync_folder("https://d.example", "org-b"), std::nullopt);
    EXPECT_EQ(recorded_sync_folder("https://other.example", "org-a"), std::nullopt);
}

TEST(AbsoluteSyncFolderTest, ExpandsTildeAndRefusesRelativePaths) {
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    // The tilde stands for the home directory only when it is alone or followed by a slash.
    // "~user/x" therefore counts as relative and is refused like "./x" and the empty text.
    const std::pair<std::string_view, std::expected<std::filesystem::path, std::string>> cases[] = {
        {"/data/Sync", "/data/Sync"},
        {"~", home.path()},
        {"~/", home.path()},
        {"~/Tirva Drive", home.path() / "Tirva Drive"},
        {"~user/x", std::unexpected("sync folder must be an absolute path: ~user/x")},
        {"./x", std::unexpected("sync folder must be an absolute path: ./x")},
        {"", std::unexpected("sync folder must be an absolute path: ")},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(absolute_sync_folder(text), expected) << text;
    EXPECT_EQ(default_sync_root(), home.path() / "Tirva Drive");
}

}  // namespace
}  // namespace tirva::app

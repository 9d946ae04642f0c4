#include "login_completion.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands.hpp"
#include "drive_fixture.hpp"
#include "tirva/drive/accounts.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kServer = "https://drive.example";

api::DeviceTokenResponse token_of(std::string organization_id, std::string organization_name) {
    return {"device-1", "t0ken", "any expiry", std::move(organization_id),
            std::move(organization_name)};
}

class LoginCompletionTest : public testing::DriveFixture {
  protected:
    [[nodiscard]] std::expected<LoginResponse, std::string> complete(
        std::string_view base_url, const api::DeviceTokenResponse& token) {
        return complete_login(app, base_url, token, "laptop", state);
    }
    // The folder of the engine that the last completion started.
    std::filesystem::path started_folder() const {
        return daemons.records().back().config.local_root;
    }
    void record(std::string_view base_url, std::string_view org,
                const std::filesystem::path& root) {
        ASSERT_TRUE(save_accounts_in(accounts_file(), base_url, org, root));
    }
};

TEST_F(LoginCompletionTest, StoresTheTokenAndStartsTheEngineInTheOrganizationsFolder) {
    auto login = complete("https://drive.example//", token_of("org-1", "R&D / Labs: Alpha?"));
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(*login, (LoginResponse{"device-1", "org-1"}));
    EXPECT_EQ(login->to_json().dump(), R"({"deviceId":"device-1","organizationId":"org-1"})");
    EXPECT_EQ(open_server_keychain_entry(secrets, kServer)->read(), "t0ken");
    EXPECT_EQ(started_folder(), home.path() / "Tirva Drive" / "R&D Labs Alpha");
    EXPECT_EQ(*state.base_url.lock(), "https://drive.example//");

    // No usable name: the account key names the folder.
    ASSERT_TRUE(complete(kServer, token_of("org-2", "...")));
    EXPECT_EQ(started_folder(), home.path() / "Tirva Drive" / account_key(kServer, "org-2"));
}

TEST_F(LoginCompletionTest, ChosenThenRecordedFolderWinsUnlessAnotherAccountOwnsIt) {
    const auto chosen = folder("Chosen");
    const auto recorded = folder("Recorded");
    const auto others = folder("Others");
    const auto default_folder = home.path() / "Tirva Drive" / "Acme";
    record("https://other.example", "org-9", others);
    record(kServer, "org-1", recorded);

    struct Case {
        std::optional<std::filesystem::path> root_slot;
        std::string organization;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {chosen, "org-1", chosen},                // the page's choice, unchanged
        {std::nullopt, "org-1", recorded},        // this server's record
        {std::nullopt, "org-2", default_folder},  // the record is of another organization
        {others, "org-1", recorded},              // the slot holds another account's folder
        {recorded, "org-2", default_folder},      // a folder left by this server's other account
    };
    for (const Case& c : cases) {
        *state.root.lock() = c.root_slot;
        ASSERT_TRUE(complete(kServer, token_of(c.organization, "Acme")));
        EXPECT_EQ(started_folder(), c.expected) << c.organization;
        record(kServer, "org-1", recorded);  // the start rewrote it; put it back
    }
}

// Two servers whose organizations have the same name never share a folder, even after a
// sign-out that leaves the first account's record behind.
TEST_F(LoginCompletionTest, SameOrganizationNameOnAnotherServerGetsTheNextNumberedFolder) {
    const auto drive = home.path() / "Tirva Drive";
    ASSERT_TRUE(complete("https://a.example", token_of("org-a", "Acme")));
    EXPECT_EQ(started_folder(), drive / "Acme");
    ASSERT_TRUE(drive_logout(app, state));
    ASSERT_TRUE(complete("https://b.example", token_of("org-b", "Acme")));
    EXPECT_EQ(started_folder(), drive / "Acme 2");
    ASSERT_TRUE(drive_logout(app, state));
    ASSERT_TRUE(complete("https://c.example", token_of("org-c", "Acme")));
    EXPECT_EQ(started_folder(), drive / "Acme 3");
    ASSERT_TRUE(drive_logout(app, state));
    // Each account finds its own folder again.
    ASSERT_TRUE(complete("https://a.example/", token_of("org-a", "Acme")));
    EXPECT_EQ(started_folder(), drive / "Acme");
}

TEST_F(LoginCompletionTest, DefaultFolderAvoidsOtherAccountsFoldersHoweverWritten) {
    const auto drive = home.path() / "Tirva Drive";
    std::filesystem::create_directories(drive / "Acme");
    std::filesystem::create_symlink(drive / "Acme", home.path() / "link");
    struct Case {
        std::vector<std::string> others;  // folders recorded for other servers
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {{"~/Tirva Drive/Acme/"}, drive / "Acme 2"},
        {{(home.path() / "link").string()}, drive / "Acme 2"},
        {{"~/Tirva Drive/Acme/Projects"}, drive / "Acme 2"},
        {{(drive / "Acme").string(), "~/Tirva Drive/Acme 2"}, drive / "Acme 3"},
        {{"~/Tirva Drive/Acme Corp"}, drive / "Acme"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(accounts_file());
        *state.root.lock() = std::nullopt;  // the last start's folder
        for (std::size_t i = 0; i < c.others.size(); ++i) {
            record("https://other" + std::to_string(i) + ".example", "org-9", c.others[i]);
        }
        ASSERT_TRUE(complete(kServer, token_of("org-1", "Acme")));
        EXPECT_EQ(started_folder(), c.expected) << c.others.front();
    }

    // Another account's folder holds every folder that could be given.
    std::filesystem::remove(accounts_file());
    *state.root.lock() = std::nullopt;
    record("https://other.example", "org-9", "~/Tirva Drive");
    const auto starts = daemons.records().size();
    EXPECT_EQ(complete(kServer, token_of("org-1", "Acme")).error(),
              "no sync folder can be given to this account: " + drive.string() +
                  " is inside another account's folder");
    EXPECT_EQ(daemons.records().size(), starts);
}

// A FIFO in place of `accounts.json` used to block the sign-in while it held the `root` slot,
// and with it the sign-out: now it reads as no record and is left in place.
TEST_F(LoginCompletionTest, AFifoInPlaceOfTheAccountsFileNeitherBlocksNorIsReplaced) {
    std::filesystem::create_directories(accounts_file().parent_path());
    ASSERT_EQ(::mkfifo(accounts_file().c_str(), 0600), 0);
    ASSERT_TRUE(complete(kServer, token_of("org-1", "Acme")));
    EXPECT_EQ(started_folder(), home.path() / "Tirva Drive" / "Acme");
    ASSERT_TRUE(drive_logout(app, state));
    EXPECT_EQ(std::filesystem::status(accounts_file()).type(), std::filesystem::file_type::fifo);
}

TEST_F(LoginCompletionTest, AFailedStartKeepsTheTokenAndAKeychainFailureStartsNothing) {
    *state.root.lock() = std::filesystem::path("relative/folder");
    EXPECT_EQ(complete(kServer, token_of("org-1", "Acme")).error(),
              "sync folder must be an absolute path: relative/folder");
    EXPECT_EQ(open_server_keychain_entry(secrets, kServer)->read(), "t0ken");
    EXPECT_TRUE(daemons.records().empty());

    *state.root.lock() = std::nullopt;
    secrets->fail_with(KeychainError::no_storage_access("locked"));
    EXPECT_EQ(complete(kServer, token_of("org-1", "Acme")).error(),
              "Couldn't access platform secure storage: locked");
    EXPECT_TRUE(daemons.records().empty());
}

}  // namespace
}  // namespace tirva::app

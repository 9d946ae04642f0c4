/*
 * Pins down the accounts file: how it is parsed, looked up, written and located. Most tests write
 * a file into a temporary directory, call the reader or `save_accounts_in`, then compare records,
 * exact bytes or the directory's names. Saving reads the old records, updates or appends one and
 * rewrites the file, so the tests also cover what happens when reading or writing fails and when
 * two threads save at once. The last tests redirect the environment to reach the user's own path.
 */
#include "tirva/drive/accounts.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tirva/common/user_dirs.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::app {
namespace {

using tirva::testing::TempDir;

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Directory order is unspecified, so the result is compared just with one-name lists; there it
// shows that no temporary file stayed behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Matches the writer's layout byte for byte: two-space indents, a null for a missing root and no
// final newline. It serves as input and as the content that a failed save must leave in place.
constexpr std::string_view kTwoRecords =
    "[\n"
    "  {\n"
    "    \"base_url\": \"https://a.example\",\n"
    "    \"organization_id\": \"org-a\",\n"
    "    \"local_root\": \"/home/u/A\"\n"
    "  },\n"
    "  {\n"
    "    \"base_url\": \"https://b.example\",\n"
    "    \"organization_id\": \"org-b\",\n"
    "    \"local_root\": null\n"
    "  }\n"
    "]";

TEST(AccountKeyTest, HashesTrimmedUrlBarAndOrganization) {
    // The hashed text is "abc|xyz", and the key is the first 8 bytes of the digest as 16 hex
    // digits. The next case trims "abc//" to "abc" and so gives the same key.
    EXPECT_EQ(account_key("abc", "xyz"), "a73e83baec9eff25");
    EXPECT_EQ(account_key("abc//", "xyz"), "a73e83baec9eff25");
    // sha256("|") begins with these 8 bytes.
    EXPECT_EQ(account_key("", ""), "cbe5cfdf7c2118a9");
    // "///" trims to nothing, which leaves "|" as the hashed text on both sides.
    EXPECT_EQ(account_key("///", ""), account_key("", ""));
}

TEST(AccountsReadTest, AcceptedFiles) {
    TempDir dir;
    // Besides the normal layout, the reader takes an empty array, surrounding whitespace, keys in
    // another order, a missing `local_root` and unknown keys with nested values.
    const std::pair<std::string_view, std::vector<AccountRecord>> cases[] = {
        {kTwoRecords,
         {{"https://a.example", "org-a", "/home/u/A"}, {"https://b.example", "org-b", {}}}},
        {"[]", {}},
        {" \n\t[ {\"organization_id\":\"o\",\"base_url\":\"u\"} ]\r\n", {{"u", "o", {}}}},
        {R"([{"base_url":"u","organization_id":"o","local_root":"r","extra":{"x":[1,2]}}])",
         {{"u", "o", "r"}}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read_accounts(dir.write("accounts.json", text)), expected) << text;
    }
}

TEST(AccountsReadTest, AnyDefectReadsAsEmpty) {
    TempDir dir;
    // A defect costs the whole file, not one record: in the case ending with `3]` the valid first
    // record is dropped as well. The cases also cover a wrong top-level type, missing or null
    // required keys, a wrong value type, a repeated key, trailing text, a byte order mark and an
    // unclosed array.
    const std::string_view cases[] = {
        "",
        "{}",
        R"({"base_url":"u","organization_id":"o"})",
        R"([{"base_url":"u"}])",
        R"([{"base_url":"u","organization_id":null}])",
        R"([{"base_url":"u","organization_id":"o","local_root":5}])",
        R"([{"base_url":"u","organization_id":"o","base_url":"v"}])",
        R"([{"base_url":"u","organization_id":"o"}] x)",
        R"([{"base_url":"u","organization_id":"o"}, 3])",
        "\xef\xbb\xbf[]",
        R"([{"base_url":"u","organization_id":"o"})",
    };
    for (std::string_view text : cases) {
        EXPECT_TRUE(read_accounts(dir.write("accounts.json", text)).empty()) << text;
    }
    // A missing file and a directory give the same empty result as bad JSON, with no error for the
    // caller to handle.
    EXPECT_TRUE(read_accounts(dir / "missing.json").empty());
    EXPECT_TRUE(read_accounts(dir.mkdir("a-directory")).empty());
}

TEST(AccountsLookupTest, FirstRecordOfTheTrimmedUrlOnly) {
    const std::vector<AccountRecord> records = {
        {"https://a.example/", "edited", "/edited"},
        {"https://a.example", "first", "/first"},
        {"https://a.example", "second", "/second"},
        {"https://c.example", "c", {}},
    };
    EXPECT_EQ(find_account(records, "https://a.example//")->organization_id, "first");
    EXPECT_EQ(find_account(records, "https://a.example")->organization_id, "first");
    // The comparison is by exact bytes, so a host in another case is another server.
    EXPECT_FALSE(find_account(records, "https://A.example"));

    TempDir dir;
    const auto file = dir.write("accounts.json", kTwoRecords);
    EXPECT_EQ(cached_local_root_in(file, "https://a.example/"), "/home/u/A");
    // A record whose root is null and a server without a record give the same answer.
    EXPECT_EQ(cached_local_root_in(file, "https://b.example"), std::nullopt);
    EXPECT_EQ(cached_local_root_in(file, "https://z.example"), std::nullopt);
}

TEST(AccountsSaveTest, WritesTheExactLayoutAndUpsertsInPlace) {
    TempDir dir;
    const auto file = dir / "data" / "zavik-drive" / "accounts.json";
    // Neither parent folder exists yet, so the first save has to create them.
    ASSERT_TRUE(save_accounts_in(file, "https://a.example/", "org-a", "/home/u/A"));
    ASSERT_TRUE(save_accounts_in(file, "https://b.example", "org-x", "/tmp/x"));
    // The slashes are trimmed before the lookup, so this finds the record of the previous save:
    // "org-x" becomes "org-b" and the file still holds two records.
    ASSERT_TRUE(save_accounts_in(file, "https://b.example//", "org-b", "/home/u/B"));
    EXPECT_EQ(read_file(file),
              "[\n"
              "  {\n"
              "    \"base_url\": \"https://a.example\",\n"
              "    \"organization_id\": \"org-a\",\n"
              "    \"local_root\": \"/home/u/A\"\n"
              "  },\n"
              "  {\n"
              "    \"base_url\": \"https://b.example\",\n"
              "    \"organization_id\": \"org-b\",\n"
              "    \"local_root\": \"/home/u/B\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"accounts.json"});
}

TEST(AccountsSaveTest, UpdatesOnlyTheFirstOfTwoRecordsAndDropsUnknownKeys) {
    TempDir dir;
    const auto file = dir.write("accounts.json",
                                R"([{"base_url":"https://a.example/","organization_id":"e"},)"
                                R"({"base_url":"https://a.example","organization_id":"1","x":1},)"
                                R"({"base_url":"https://a.example","organization_id":"2",)"
                                R"("local_root":null}])");
    // The first record keeps its slash and does not match, the second is updated in place and the
    // third, a duplicate, stays as it was.
    ASSERT_TRUE(save_accounts_in(file, "https://a.example", "new", "/r"));
    EXPECT_EQ(read_accounts(file), (std::vector<AccountRecord>{
                                       {"https://a.example/", "e", {}},
                                       {"https://a.example", "new", "/r"},
                                       {"https://a.example", "2", {}},
                                   }));
    // The file is rewritten from the parsed fields, so a key the reader skipped is gone after a
    // save.
    EXPECT_EQ(read_file(file).find("\"x\""), std::string::npos);
}

TEST(AccountsSaveTest, EscapesStringsAsJsonRequires) {
    EXPECT_EQ(accounts_json({}), "[]");
    const std::string text = accounts_json({{"q\"b\\s/", std::string("c\b\t\n\f\r\x01\x1f", 8),
                                             "\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\x81"}});
    EXPECT_NE(text.find(R"("base_url": "q\"b\\s/",)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("organization_id": "c\b\t\n\f\r\u0001\u001f",)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"local_root\": \"\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\x81\"\n"),
              std::string::npos)
        << text;

    TempDir dir;
    const auto file = dir / "accounts.json";
    ASSERT_TRUE(save_accounts_in(file, "u", "o",
                                 std::filesystem::path("/home/\xff"
                                                       "x")));
    // The byte ff is legal in a Linux path but is not UTF-8, so it is saved as U+FFFD (ef bf bd).
    // The path read back therefore differs from the one given.
    EXPECT_EQ(read_accounts(file).at(0).local_root, "/home/\xef\xbf\xbdx");
}

TEST(AccountsSaveTest, DamagedFileIsReplacedByTheStartedAccount) {
    TempDir dir;
    // Unlike a file that cannot be read, one that is read but does not parse counts as holding no
    // records, and the save goes ahead.
    const auto file = dir.write("accounts.json", "[{\"base_url\":");
    ASSERT_TRUE(save_accounts_in(file, "https://a.example", "o", "/r"));
    EXPECT_EQ(read_accounts(file), (std::vector<AccountRecord>{{"https://a.example", "o", "/r"}}));
}

TEST(AccountsSaveTest, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const auto file = dir.write("accounts.json", kTwoRecords);

    // The file-size limit makes the write fail partway through the new content.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Lowers the soft limit alone, since a process without privileges cannot raise a hard limit
    // again. The new content is far longer than 40 bytes, and with SIGXFSZ ignored the write past
    // the limit returns an error instead of killing the process.
    small.rlim_cur = 40;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_accounts_in(file, "https://new.example", "o", "/r");
    // Restored before the result is looked at: a failing ASSERT returns from the test and would
    // leave the limit on the whole process.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);

    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("could not write"), std::string::npos) << saved.error();
    EXPECT_EQ(read_file(file), kTwoRecords);
    // The partly written content must not remain under another name either.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"accounts.json"});
}

TEST(AccountsSaveTest, UnwritablePlacesFailWithoutTouchingAnything) {
    TempDir dir;
    dir.write("plain-file");
    // A regular file stands where the parent folder should be, so the folder cannot be created.
    EXPECT_FALSE(save_accounts_in(dir / "plain-file" / "accounts.json", "u", "o", "/r"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain-file"});
}

// A file in place of `accounts.json` that the reader refuses reads as no record, without
// blocking, and is never replaced: the records it may hold are not erased by a save.
TEST(AccountsSaveTest, FileThatCannotBeReadIsNeverReplaced) {
    TempDir dir;
    // Nothing writes to this fifo, so a plain blocking open for reading would hang the test here.
    const auto fifo = dir / "fifo" / "accounts.json";
    std::filesystem::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The target is a valid accounts file, so the refusal comes from the link itself and not from
    // the content behind it.
    const auto target = dir.write("target.json", kTwoRecords);
    const auto link = dir / "link" / "accounts.json";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
    // `parent_path()` steps back from "occupied" to the folder named accounts.json, which is thus
    // a directory with something in it.
    const auto folder = dir.mkdir("folder/accounts.json/occupied").parent_path();
    // Leading whitespace is valid JSON, so this file is refused for its size alone: the spaces
    // fill the limit and the records go beyond it.
    const auto large = dir.write(
        "large/accounts.json", std::string(kMaxAccountsFileBytes, ' ') + std::string(kTwoRecords));
    const std::pair<std::filesystem::path, std::string_view> cases[] = {
        {fifo, " is not a regular file"},
        {link, " is a symbolic link"},
        {folder, " is not a regular file"},
        {large, " is larger than 1048576 bytes"},
    };
    for (const auto& [file, why] : cases) {
        EXPECT_TRUE(read_accounts(file).empty()) << file;
        EXPECT_EQ(cached_local_root_in(file, "https://a.example"), std::nullopt) << file;
        const auto saved = save_accounts_in(file, "https://new.example", "o", "/r");
        ASSERT_FALSE(saved) << file;
        // The path appears twice, once from the save and once inside the reader's own reason.
        EXPECT_EQ(saved.error(), "not replacing " + file.string() + ", which could not be read: " +
                                     file.string() + std::string(why));
        EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"accounts.json"});
    }
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    // A save that followed or replaced the link would show here or in the target's content.
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_EQ(read_file(target), kTwoRecords);
    EXPECT_EQ(std::filesystem::file_size(large), kMaxAccountsFileBytes + kTwoRecords.size());
}

TEST(AccountsSaveTest, ConcurrentStartsInOneProcessKeepEveryRecord) {
    TempDir dir;
    const auto file = dir / "accounts.json";
    auto save_many = [&](std::string server) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(save_accounts_in(file, server + std::to_string(i), "o", "/r"));
        }
    };
    std::thread first(save_many, "https://a.example/");
    std::thread second(save_many, "https://b.example/");
    first.join();
    second.join();
    EXPECT_EQ(read_accounts(file).size(), 40u);
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
  public:
    // Copies the old value before changing the variable, because `setenv` may invalidate the
    // pointer from `getenv`. A null `value` unsets the variable. `name` is kept as a pointer and
    // must outlive the object; the callers pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was unset before is unset again, not left empty.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserDirsTest, DataDirectoryFromXdgDataHomeOrHome) {
    const std::optional<std::filesystem::path> home = "/home/u";
    EXPECT_EQ(common::resolve_user_data_dir("/xdg/data", home), "/xdg/data");
    EXPECT_EQ(common::resolve_user_data_dir("/xdg/data", std::nullopt), "/xdg/data");
    // A relative or empty XDG_DATA_HOME counts as unset, and the default under the home directory
    // applies.
    EXPECT_EQ(common::resolve_user_data_dir("relative/data", home), "/home/u/.local/share");
    EXPECT_EQ(common::resolve_user_data_dir("", home), "/home/u/.local/share");
    EXPECT_EQ(common::resolve_user_data_dir(std::nullopt, home), "/home/u/.local/share");
    EXPECT_EQ(common::resolve_user_data_dir(std::nullopt, std::nullopt), std::nullopt);
}

TEST(UserDirsTest, UserAccountsFileUnderTheDataDirectory) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(accounts_path(), dir / ".local/share/zavik-drive/accounts.json");

    // Gives no result to check, so the lookup that follows shows that the record was written.
    save_accounts("https://a.example/", "o", "/home/u/Tirva");
    EXPECT_EQ(cached_local_root("https://a.example"), "/home/u/Tirva");

    // Stacks on `xdg`: destroyed first, it returns the variable to unset, and then `xdg` restores
    // the value from before the test.
    ScopedEnv xdg_set("XDG_DATA_HOME", (dir / "xdg").c_str());
    EXPECT_EQ(accounts_path(), dir / "xdg/zavik-drive/accounts.json");
    // The path is worked out anew for each call, so the record saved under the old data directory
    // is no longer found.
    EXPECT_EQ(cached_local_root("https://a.example"), std::nullopt);
}

}  // namespace
}  // namespace tirva::app

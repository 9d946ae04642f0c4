/*
 * Checks how read_users_file parses EMAIL:PASSWORD lines and which files it refuses. The fixture
 * writes each file with an exact mode into a temporary folder that is removed after the test. One
 * test covers accepted input, the other runs a table of refused paths and compares the error text.
 */
#include "tirva/fakedrive/users_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tirva/testing/temp_dir.hpp"

namespace tirva::fakedrive {
namespace {

namespace fs = std::filesystem;

class UsersFileTest : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& text, mode_t mode) {
        fs::path file = dir_.path() / name;
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode changes, even to one without write permission.
        std::ofstream(file) << text;
        ::chmod(file.c_str(), mode);
        return file;
    }

    tirva::testing::TempDir dir_;
};

TEST_F(UsersFileTest, ReadsOneAccountALineFromAFileOnlyItsOwnerMayRead) {
    auto file = write("users", "ann@example.com:secret\n\nbob@example.com:pass:word", 0600);
    auto users = read_users_file(file);
    ASSERT_TRUE(users) << users.error();
    EXPECT_EQ(*users, (std::vector<UserAccount>{{"ann@example.com", "secret"},
                                                {"bob@example.com", "pass:word"}}));
    ::chmod(file.c_str(), 0400);
    EXPECT_TRUE(read_users_file(file)) << "read-only for its owner is fine too";
}

TEST_F(UsersFileTest, RefusesWhatOthersMayReadOrWhatIsNoSuchFile) {
    const std::string good = "ann@example.com:secret\n";
    // Folder and FIFO get owner-only modes, so their type alone is the reason for refusal.
    fs::create_directory(dir_.path() / "folder");
    ::chmod((dir_.path() / "folder").c_str(), 0700);
    ::mkfifo((dir_.path() / "fifo").c_str(), 0600);
    // The target is itself a valid 0600 file, so only the link can cause the refusal.
    fs::create_symlink(write("target", good, 0600), dir_.path() / "link");

    struct Case {
        const char* what;
        fs::path file;
        // A fragment that the error must contain, not the whole message.
        std::string reason;
    };
    const std::string others = "holds passwords but other users have access to it";
    const Case cases[] = {
        {"readable by all", write("a", good, 0644), others + " (mode 0644)"},
        {"readable by the group", write("b", good, 0640), others + " (mode 0640)"},
        {"writable by others", write("c", good, 0602), others + " (mode 0602)"},
        {"a folder", dir_.path() / "folder", "is not a regular file"},
        {"a FIFO, which must not block", dir_.path() / "fifo", "is not a regular file"},
        {"a symbolic link", dir_.path() / "link", "is not a regular file"},
        {"missing", dir_.path() / "none", "cannot open"},
        {"a line without a password", write("d", good + "bob@example.com:\n", 0600),
         ", line 2: not EMAIL:PASSWORD"},
        {"a line without an e-mail", write("e", ":secret\n", 0600), ", line 1: not EMAIL:PASSWORD"},
        {"no account", write("f", "\n\n", 0600), "names no account"},
    };
    for (const auto& c : cases) {
        auto users = read_users_file(c.file);
        ASSERT_FALSE(users) << c.what;
        EXPECT_NE(users.error().find("the users file " + c.file.string()), std::string::npos)
            << c.what << ": " << users.error();
        EXPECT_NE(users.error().find(c.reason), std::string::npos)
            << c.what << ": " << users.error();
        // Holds only while no file name in the table contains "secret", since the error includes
        // the path.
        EXPECT_EQ(users.error().find("secret"), std::string::npos)
            << c.what << ": the error shows a password";
    }
}

}  // namespace
}  // namespace tirva::fakedrive

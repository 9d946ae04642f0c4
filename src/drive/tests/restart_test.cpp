/*
 * Forks a child that calls `restart_by_execv` on a shell script standing in for the installed
 * application, then reads what the script wrote about its own process. The parent waits for the
 * child first, so the output is complete when read. If the call returns in the child, `_exit` ends
 * it with 127, so it does not run the remaining tests as a second process.
 */
#include "tirva/drive/updater/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "minisign_cli.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::app {
namespace {

TEST(RestartTest, ReplacesTheProcessWithTheInstalledExecutableAndItsArguments) {
    tirva::testing::TempDir dir;
    // The script takes the output path off its arguments, then writes its process id and what is
    // left.
    const auto installed =
        dir.write("tirva", "#!/bin/sh\nout=$1; shift\necho \"$$ $*\" > \"$out\"\n");
    // execv refuses a file without the execute permission.
    std::filesystem::permissions(installed, std::filesystem::perms(0755));
    const auto out = dir / "out";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)restart_by_execv(installed, {"tirva", out.string(), "--flag", "two words"});
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Same process id: the restarted application is the process itself, not a second instance.
    EXPECT_EQ(testing::read_text(out), std::to_string(child) + " --flag two words\n");
}

TEST(RestartTest, NoInheritableDescriptorReachesTheRestartedProcess) {
    tirva::testing::TempDir dir;
    // `/proc/$$/fd` lists the shell's own open descriptors, so the script itself sees whether 57
    // came through.
    const auto installed = dir.write(
        "tirva",
        "#!/bin/sh\nif [ -e /proc/$$/fd/57 ]; then echo kept; else echo closed; fi > \"$1\"\n");
    std::filesystem::permissions(installed, std::filesystem::perms(0755));
    const auto out = dir / "out";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Like a lock file opened without O_CLOEXEC.
        const int lock = ::open(installed.c_str(), O_RDONLY);
        // dup2 leaves close-on-exec off on the copy, so 57 would survive a plain exec. Status 126
        // tells a failed preparation from a failed restart.
        if (lock < 0 || ::dup2(lock, 57) != 57) ::_exit(126);
        (void)restart_by_execv(installed, {"tirva", out.string()});
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::read_text(out), "closed\n");
}

TEST(RestartTest, ReportsWhyItCouldNotRestart) {
    tirva::testing::TempDir dir;
    // No fork is needed: with a missing file the call fails and returns to this process.
    const auto result = restart_by_execv(dir / "missing", {"tirva"});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("No such file or directory"), std::string::npos)
        << result.error();
}

}  // namespace
}  // namespace tirva::app

#include "tirva/drive/updater/restart.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>

#include "tirva/common/file_io.hpp"

namespace tirva::app {

std::expected<void, std::string> restart_by_execv(const std::filesystem::path& installed,
                                                  const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A descriptor opened without O_CLOEXEC (a lock file, a library's socket) would outlive the
    // exec, and the restarted application would find, say, its own instance lock still held.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(installed.c_str(), argv.data());
    return std::unexpected(common::describe_errno("cannot restart", installed));
}

}  // namespace tirva::app

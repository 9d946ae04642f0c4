#include "drive/updater/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tirva::app {

std::expected<void, std::string> restart_by_execv(const std::filesystem::path& installed,
                                                  const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(installed.c_str(), argv.data());
    return std::unexpected("cannot restart " + installed.string() + ": " + std::strerror(errno));
}

}  // namespace tirva::app

/*
 * Reads a file byte for byte, untranslated, for comparison in assertions; nullopt means the open
 * failed, while an empty file gives an empty string.
 */
#include "support/drive_fixture.hpp"

#include <fstream>
#include <sstream>

namespace tirva::sync::testing {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tirva::sync::testing

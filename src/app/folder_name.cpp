/*
 * Turns an organization's name into a folder name, working on code points and not on UTF-8 bytes.
 * Replaced characters become spaces before whitespace is collapsed, so a removed separator leaves
 * at most one space. The name "Acme / R&D. " becomes "Acme R&D." after collapsing and "Acme R&D"
 * after trimming. The result is then cut to length, and the account key stands in if it is empty
 * or reserved.
 */
#include "folder_name.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "tirva/common/text.hpp"

namespace tirva::app {
namespace {

constexpr std::size_t kMostCharacters = 64;

constexpr std::array<std::string_view, 22> kReservedFolderNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_replaced(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    return std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
}

// Runs of whitespace become one space; leading and trailing whitespace goes.
std::u32string collapse_whitespace(std::u32string_view text) {
    std::u32string out;
    bool gap = false;
    for (const char32_t c : text) {
        if (common::is_unicode_whitespace(c)) {
            // Stays false until a character has been written, which drops leading whitespace; a
            // gap at the end is never written out.
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(U' ');
        gap = false;
        out.push_back(c);
    }
    return out;
}

void trim_dots_and_spaces(std::u32string& text) {
    const auto is_edge = [](char32_t c) { return c == U'.' || c == U' '; };
    while (!text.empty() && is_edge(text.back())) text.pop_back();
    const auto first = std::ranges::find_if_not(text, is_edge);
    text.erase(text.begin(), first);
}

bool is_reserved(std::string_view name) {
    return std::ranges::any_of(kReservedFolderNames, [&](std::string_view reserved) {
        return common::equals_ascii_ignoring_case(name, reserved);
    });
}

}  // namespace

std::string organization_folder_name(std::string_view organization_name,
                                     std::string_view account_key) {
    std::u32string text = common::decode_utf8_lossy(organization_name);
    std::ranges::replace_if(text, is_replaced, U' ');
    text = collapse_whitespace(text);
    trim_dots_and_spaces(text);
    if (text.size() > kMostCharacters) text.resize(kMostCharacters);
    // The cut can leave a space or dot at the end, for instance when character 64 is a space.
    trim_dots_and_spaces(text);
    std::string name = common::encode_utf8(text);
    // The whole name is compared: "nul" is replaced, "nuls" is kept.
    if (name.empty() || is_reserved(name)) return std::string(account_key);
    return name;
}

}  // namespace tirva::app

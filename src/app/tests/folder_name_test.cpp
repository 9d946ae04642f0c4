/*
 * Compares the result of organization_folder_name, which turns a free-form name into a single path
 * component, with an exact expected string. One table covers replaced characters, trimmed ends,
 * names that give way to the key and the length limit; a second test shows that the limit counts
 * code points, not bytes.
 */
#include "folder_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tirva::app {
namespace {

constexpr std::string_view kKey = "a73e83baec9eff25";

TEST(OrganizationFolderName, MakesOneSafeComponent) {
    const std::string letters63(63, 'x');
    struct Case {
        std::string name;
        std::string folder;
    };
    // Reserved names are judged after trimming: "CON." loses its dot and gives the key, while
    // "Con.txt" stays. Trimming also follows the cut at 64: 63 letters and a space fill the limit,
    // then the space goes and 63 remain.
    const Case cases[] = {
        {"Acme, Inc.", "Acme, Inc"},
        {"R&D / Labs: Alpha?", "R&D Labs Alpha"},
        {"Left\\Right", "Left Right"},
        {"Left|Right", "Left Right"},
        {"Team\tNorth\u00a0Europe", "Team North Europe"},
        {"  a\u3000\u2028b\n", "a b"},
        {"say \"hi\"", "say hi"},
        {"ctrl\x01\u0085\u009f"
         "end",
         "ctrl end"},
        {".hidden files.", "hidden files"},
        {". . .x. . .", "x"},
        {"..", std::string(kKey)},
        {"...", std::string(kKey)},
        {"", std::string(kKey)},
        {" */: ", std::string(kKey)},
        {"con", std::string(kKey)},
        {"Lpt7", std::string(kKey)},
        {"CON.", std::string(kKey)},
        {"Con.txt", "Con.txt"},
        {"COM10", "COM10"},
        {"LPT0", "LPT0"},
        {"CON1", "CON1"},
        {std::string(70, 'a'), std::string(64, 'a')},
        {letters63 + " and more", letters63},
        {std::string(63, 'y') + "." + "z", std::string(63, 'y')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(organization_folder_name(c.name, kKey), c.folder) << c.name;
    }
}

TEST(OrganizationFolderName, CountsCharactersNotBytes) {
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "\u00e9";
    std::string sixty_four;
    for (int i = 0; i < 64; ++i) sixty_four += "\u00e9";
    const std::string folder = organization_folder_name(seventy, kKey);
    EXPECT_EQ(folder, sixty_four);
    // Each é takes two bytes in UTF-8, so 64 of them make 128; a limit in bytes would keep only
    // 32.
    EXPECT_EQ(folder.size(), 128u);
    // A character is never cut in the middle of its bytes.
    EXPECT_EQ(organization_folder_name(std::string(63, 'a') + "\U0001F600\U0001F600", kKey),
              std::string(63, 'a') + "\U0001F600");
}

}  // namespace
}  // namespace tirva::app

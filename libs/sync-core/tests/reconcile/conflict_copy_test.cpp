/*
 * Checks how the name of a conflict copy is built from the original name, a device name, a date
 * and a counter. The suffix goes between stem and extension, after the device name has been made
 * harmless for a file name. When the result would pass `kMaxNameBytes`, measured in NFC, the stem
 * gives way first, then the extension or the device name, while date and counter stay whole. The
 * date itself comes from `conflict_date`, as a UTC day.
 */
#include "reconcile/conflict_copy.hpp"

#include <gtest/gtest.h>

#include <set>

#include "paths.hpp"
#include "tirva/common/text.hpp"

namespace tirva::sync::reconcile {
namespace {

TEST(ConflictCopyName, SplitsAtTheLastDotUnlessItIsTheFirstCharacter) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // A dot at index 0 starts a hidden name, not an extension, so ".env" gets the suffix at its
    // end. In "a." the split is at index 1 and the extension is the bare dot.
    const Case cases[] = {
        {"report.final.pdf", "report.final (copie en conflit de Mac 2026-03-05).pdf"},
        {".env", ".env (copie en conflit de Mac 2026-03-05)"},
        {"Makefile", "Makefile (copie en conflit de Mac 2026-03-05)"},
        {"a.", "a (copie en conflit de Mac 2026-03-05)."},
        {"", " (copie en conflit de Mac 2026-03-05)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(conflict_copy_name(c.name, "Mac", "2026-03-05"), c.expected) << c.name;
    }
}

TEST(ConflictCopyName, DeviceNameCannotLeaveTheFolderOrBreakTheName) {
    EXPECT_EQ(conflict_copy_name("a.txt", "../x/y", "2026-03-05"),
              "a (copie en conflit de ..-x-y 2026-03-05).txt");
    const std::string hostile[] = {
        "a/b",     "a\\b",       std::string("a\0b", 3), "tab\there", "line\nbreak",
        "del\x7f", "c1\xc2\x85", "bad\xff utf8",         "/",         ".",
        ".."};
    for (const std::string& device : hostile) {
        const std::string copy = conflict_copy_name("notes.txt", device, "2026-03-05");
        EXPECT_TRUE(is_valid_name(copy)) << copy;
        EXPECT_EQ(copy.find('/'), std::string::npos) << copy;
        EXPECT_EQ(copy.find('\0'), std::string::npos) << copy;
    }
}

TEST(SafeDeviceName, ReplacesSeparatorsAndControlCharacters) {
    EXPECT_EQ(safe_device_name("MacBook de Léa"), "MacBook de Léa");
    // The length 14 is given because the text holds a NUL. The literal is cut after \x7f, since
    // the "f" that follows would otherwise be read as part of the hex escape. The bytes C2 9F are
    // one control character, so they become one dash, not two.
    EXPECT_EQ(safe_device_name(std::string("a/b\\c\0d\te\x7f"
                                           "f\xc2\x9fg",
                                           14)),
              "a-b-c-d-e-f-g");
    EXPECT_EQ(safe_device_name("x\xff"), "x\xef\xbf\xbd");  // U+FFFD
}

TEST(ConflictCopyName, CounterGoesInsideTheParentheses) {
    EXPECT_EQ(conflict_copy_name("report.pdf", "Mac", "2026-03-05", 2),
              "report (copie en conflit de Mac 2026-03-05 2).pdf");
    EXPECT_EQ(conflict_copy_name("Makefile", "Mac", "2026-03-05", 3),
              "Makefile (copie en conflit de Mac 2026-03-05 3)");
}

std::string repeated(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

// " (copie en conflit de Mac 2026-03-05)" is 37 bytes: a name with ".txt" keeps 214 of its stem.
TEST(ConflictCopyName, LongNamesFitTheNameLimitWithTheSuffixWhole) {
    const std::string suffix = " (copie en conflit de Mac 2026-03-05)";
    const std::string q_dot = "q\xcc\x87";  // q + U+0307: no precomposed form, 3 bytes in NFC
    const std::string e_acute = "\xc3\xa9";
    struct Case {
        std::string what;
        std::string name;
        unsigned counter;
        std::string expected;
    };
    // The limit works out at 255 bytes: 214 + 37 + 4 for the first case, and 211 + 40 + 4 with
    // counter 12. Whole characters can leave a byte unused: 71 three-byte units make 213, and a
    // 72nd would give 257. In the last case the stem is gone and the extension is cut: 37 + 1 +
    // 217.
    const Case cases[] = {
        {"ASCII stem", repeated("x", 250) + ".txt", 1, repeated("x", 214) + suffix + ".txt"},
        {"exactly at the limit", repeated("x", 214) + ".txt", 1,
         repeated("x", 214) + suffix + ".txt"},
        {"counter inside the suffix", repeated("x", 250) + ".txt", 12,
         repeated("x", 211) + " (copie en conflit de Mac 2026-03-05 12).txt"},
        {"three-byte characters are never split", repeated("\xe2\x82\xac", 90) + ".txt", 1,
         repeated("\xe2\x82\xac", 71) + suffix + ".txt"},
        {"a combining sequence stays whole", repeated(q_dot, 90) + ".txt", 1,
         repeated(q_dot, 71) + suffix + ".txt"},
        {"measured and given in NFC", repeated("e\xcc\x81", 150) + ".txt", 1,
         repeated(e_acute, 107) + suffix + ".txt"},
        {"NFD that fits once composed is kept as it is", repeated("e\xcc\x81", 100) + ".txt", 1,
         repeated("e\xcc\x81", 100) + suffix + ".txt"},
        {"no extension", repeated("M", 300), 1, repeated("M", 218) + suffix},
        {"long extension, stem shortened", repeated("n", 100) + "." + repeated("y", 200), 1,
         repeated("n", 17) + suffix + "." + repeated("y", 200)},
        {"suffix and extension alone too long", "a." + repeated("y", 240), 1,
         suffix + "." + repeated("y", 217)},
    };
    for (const Case& c : cases) {
        const std::string copy = conflict_copy_name(c.name, "Mac", "2026-03-05", c.counter);
        EXPECT_EQ(copy, c.expected) << c.what;
        // The size is taken after composing because a kept NFD name may be longer as raw bytes:
        // 100 decomposed letters give 341 bytes with suffix and extension, but 241 in NFC.
        EXPECT_LE(common::to_nfc(copy).size(), kMaxNameBytes) << c.what;
    }

    // A device name too long for any suffix is shortened, between two characters.
    const std::string device = repeated(e_acute, 200);
    const std::string copy = conflict_copy_name("a.txt", device, "2026-03-05");
    // The fixed text takes 22 + 12 bytes and 110 letters take 220, 254 in all; one more letter
    // would make 256. Stem and extension are both dropped.
    EXPECT_EQ(copy, " (copie en conflit de " + repeated(e_acute, 110) + " 2026-03-05)");
    EXPECT_TRUE(is_valid_name(copy));
}

TEST(ConflictCopyName, ShortenedNamesStayApartByTheirCounter) {
    // Two names that differ only beyond what is kept share their first copy name; the counter,
    // kept whole, tells every copy apart.
    const std::string a = repeated("\xc3\xa9", 120) + "a.pdf";
    const std::string b = repeated("\xc3\xa9", 120) + "b.pdf";
    // Each name is 240 bytes of "é", then the differing letter. Only 214 bytes of stem fit, 107
    // letters, so that difference is cut away.
    EXPECT_EQ(conflict_copy_name(a, "Mac", "2026-03-05"),
              conflict_copy_name(b, "Mac", "2026-03-05"));
    std::set<std::string> names;
    for (unsigned counter = 1; counter <= 12; ++counter) {
        const std::string copy = conflict_copy_name(a, "Mac", "2026-03-05", counter);
        EXPECT_LE(copy.size(), kMaxNameBytes);
        // Counter 1 is not written; numbers appear from 2 on. At 10 the suffix grows by another
        // byte, and the stem must shrink to make room for it.
        EXPECT_TRUE(copy.ends_with(counter == 1 ? "2026-03-05).pdf"
                                                : " " + std::to_string(counter) + ").pdf"))
            << copy;
        names.insert(copy);
    }
    EXPECT_EQ(names.size(), 12u);
}

TEST(ConflictDate, UtcCalendarDay) {
    using namespace std::chrono;
    const auto at = [](seconds since_epoch) { return system_clock::time_point(since_epoch); };
    EXPECT_EQ(conflict_date(at(0s)), "1970-01-01");
    // Times before the epoch are clamped to its first day instead of giving a 1969 date.
    EXPECT_EQ(conflict_date(at(-1s)), "1970-01-01");
    EXPECT_EQ(conflict_date(at(-86'400s * 400)), "1970-01-01");
    // The last second of a leap day still belongs to that day: the time is cut down to the day,
    // not rounded.
    EXPECT_EQ(conflict_date(at(sys_days{2024y / February / 29}.time_since_epoch() + 86'399s)),
              "2024-02-29");
    EXPECT_EQ(conflict_date(at(sys_days{2026y / March / 5}.time_since_epoch())), "2026-03-05");
    EXPECT_EQ(conflict_date(at(sys_days{2026y / March / 5}.time_since_epoch() - 1s)), "2026-03-04");
}

}  // namespace
}  // namespace tirva::sync::reconcile

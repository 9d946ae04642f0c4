#include "tirva/sync/reconcile/conflict_copy.hpp"

#include <gtest/gtest.h>

#include "tirva/sync/paths.hpp"

namespace tirva::sync::reconcile {
namespace {

TEST(ConflictCopyName, SplitsAtTheLastDotUnlessItIsTheFirstCharacter) {
    struct Case {
        std::string name;
        std::string expected;
    };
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

    // Renumbering a finished copy name gives the same text, even with odd devices and names.
    const std::string names[] = {"report.final.pdf", ".env", "Makefile", "a.", "x.a)b", "q)"};
    const std::string devices[] = {"Mac", "a).b", "M.x", "2026-03-05)"};
    for (const std::string& name : names) {
        for (const std::string& device : devices) {
            const std::string copy = conflict_copy_name(name, device, "2026-03-05");
            EXPECT_EQ(numbered_conflict_copy_name(name, copy, 2),
                      conflict_copy_name(name, device, "2026-03-05", 2))
                << name << " / " << device;
        }
    }
    // A name of another shape gets the counter before its extension.
    EXPECT_EQ(numbered_conflict_copy_name("x.pdf", "other.pdf", 2), "other 2.pdf");
}

TEST(ConflictDate, UtcCalendarDay) {
    using namespace std::chrono;
    const auto at = [](seconds since_epoch) { return system_clock::time_point(since_epoch); };
    EXPECT_EQ(conflict_date(at(0s)), "1970-01-01");
    EXPECT_EQ(conflict_date(at(-1s)), "1970-01-01");
    EXPECT_EQ(conflict_date(at(-86'400s * 400)), "1970-01-01");
    EXPECT_EQ(conflict_date(at(sys_days{2024y / February / 29}.time_since_epoch() + 86'399s)),
              "2024-02-29");
    EXPECT_EQ(conflict_date(at(sys_days{2026y / March / 5}.time_since_epoch())), "2026-03-05");
    EXPECT_EQ(conflict_date(at(sys_days{2026y / March / 5}.time_since_epoch() - 1s)), "2026-03-04");
}

}  // namespace
}  // namespace tirva::sync::reconcile

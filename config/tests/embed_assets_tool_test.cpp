/*
 * Runs the asset tool as a separate process and judges it by its exit status, its messages and the
 * out.cpp it writes. A test first writes its source files into a fresh temporary directory, then
 * calls run_tool, which adds the list file and starts the tool there. One test checks the
 * generated table for a good list; the other checks that bad lists are refused and leave no
 * output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tirva/testing/temp_dir.hpp"

namespace tirva::config {
namespace {

struct Run {
    // The wait status as pclose returns it, not the bare exit code, so compare it with zero and
    // nothing else.
    int status;
    std::string output;
};

// Runs the asset tool on `list` (sources under `dir`) and gives its exit status and messages.
Run run_tool(const testing::TempDir& dir, const std::string& list) {
    dir.write("assets.list", list);
    // The trailing 2>&1 matters because popen captures standard output alone; without it the
    // tool's error messages would be missing from the output.
    const auto command = std::string(TIRVA_EMBED_ASSETS_TOOL) + " --list " +
                         (dir / "assets.list").string() + " --root " + dir.path().string() +
                         " --out " + (dir / "out.cpp").string() +
                         " --replace __ORIGIN__=https://app.example.com 2>&1";
    Run run{0, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    // The loop above reads to the end of the output first; closing the pipe earlier could kill the
    // tool while it is still writing.
    run.status = ::pclose(pipe);
    return run;
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(EmbedAssetsTool, WritesTheTableWithTheInlineScriptHashes) {
    testing::TempDir dir;
    dir.write("a.html",
              "<html><script src=\"/x.js\"></script><SCRIPT>go(\"__ORIGIN__\")</SCRIPT></html>");
    dir.write("x.js", "export const x = 1;\n");
    // The comment and the blank line take no asset number, so the two entries become kAsset0 and
    // kAsset1.
    const auto run = run_tool(dir, "# comment\n\n/a.html a.html\n/x.js x.js\n");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto out = read_file(dir / "out.cpp");
    // The recorded size must be that of the page after replacement: __ORIGIN__ has 10 characters
    // and its value 23, so the page grows by 13 bytes.
    const std::string page =
        "<html><script "
        "src=\"/x.js\"></script><SCRIPT>go(\"https://app.example.com\")</SCRIPT></html>";
    EXPECT_NE(out.find("table.files.emplace(\"/a.html\", EmbeddedAsset{kAsset0, " +
                       std::to_string(page.size()) + "});"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("table.files.emplace(\"/x.js\", EmbeddedAsset{kAsset1, 20});"),
              std::string::npos);
    // Only the inline script is hashed: SHA-256 of go("https://app.example.com").
    EXPECT_NE(out.find("{CspHash::Kind::Script, \"'sha256-"), std::string::npos);
    // First and last position coincide, so there is no second push for the script that has a src.
    EXPECT_EQ(out.find("global_csp_hashes.push_back"), out.rfind("global_csp_hashes.push_back"));
}

TEST(EmbedAssetsTool, RefusesWhatItCannotEmbed) {
    // Fields are split at spaces, so "/a b.html a.html" counts as three and gets the format error.
    // A duplicate is reported at its second entry, hence ":2:".
    const std::pair<const char*, const char*> cases[] = {
        {"/a.html\n", ":1: expected \"<asset path> <source file>\""},
        {"/a.html a.html extra\n", ":1: expected \"<asset path> <source file>\""},
        {"a.html a.html\n", ":1: asset path \"a.html\" must start with '/'"},
        {"/a b.html a.html\n", ":1: expected \"<asset path> <source file>\""},
        {"/a.html a.html\n/a.html a.html\n", ":2: asset path \"/a.html\" listed twice"},
        {"/missing.html missing.html\n", "cannot open "},
        {"/open.html open.html\n", "open.html: <script> without </script>"},
    };
    for (const auto& [list, error] : cases) {
        // A new directory for each case keeps an out.cpp from an earlier case out of the check
        // below.
        testing::TempDir dir;
        dir.write("a.html", "<p>x</p>");
        dir.write("open.html", "<script>never closed");
        const auto run = run_tool(dir, list);
        EXPECT_NE(run.status, 0) << list;
        EXPECT_NE(run.output.find(error), std::string::npos) << list << " -> " << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp")) << list;
    }
}

}  // namespace
}  // namespace tirva::config

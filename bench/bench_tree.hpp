// A throwaway folder of many small files for the engine benchmarks, and a way to time a shell
// command (the reference each benchmark is compared with) in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tirva/testing/temp_dir.hpp"

namespace tirva::bench {

// `folders` folders of `files_per_folder` files each, every file holding a few bytes.
inline void fill_tree(const std::filesystem::path& root, int folders, int files_per_folder) {
    for (int d = 0; d < folders; ++d) {
        const auto folder = root / ("folder " + std::to_string(d));
        std::filesystem::create_directories(folder);
        for (int f = 0; f < files_per_folder; ++f) {
            const auto file = folder / ("file " + std::to_string(f) + ".txt");
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) throw std::runtime_error("cannot create " + file.string());
            const std::string content = file.filename().string();
            (void)::write(fd, content.data(), content.size());
            ::close(fd);
        }
    }
}

// The folders of files (101,000 entries) that the scan and local-view benchmarks share, made once
// per process.
inline constexpr int kTreeFolders = 1'000;
inline constexpr int kTreeFilesPerFolder = 100;
inline const tirva::testing::TempDir& tree_of_101000_entries() {
    static const tirva::testing::TempDir dir;
    static const bool filled = (fill_tree(dir.path(), kTreeFolders, kTreeFilesPerFolder), true);
    (void)filled;
    return dir;
}

// The same folders of files one level down, under the root's only folder "top" (101,001
// entries): a walk that is parallel only across the root's folders runs on one thread here.
inline const tirva::testing::TempDir& tree_of_101000_entries_in_one_folder() {
    static const tirva::testing::TempDir dir;
    static const bool filled =
        (fill_tree(dir.path() / "top", kTreeFolders, kTreeFilesPerFolder), true);
    (void)filled;
    return dir;
}

// Runs `command` through the shell once per iteration; a failing command ends the benchmark.
inline void time_command(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
}

}  // namespace tirva::bench

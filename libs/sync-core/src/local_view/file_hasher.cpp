#include "file_hasher.hpp"

#include <algorithm>
#include <system_error>

namespace tirva::sync {
namespace {

constexpr std::size_t kMaxHelpers = 3;
// Paths a thread takes at a time: neighbours in the list are mostly in the same folder.
constexpr std::size_t kRun = 32;

}  // namespace

FileHasher::FileHasher(const LocalFileSystem& files, const OpenDirectory& root,
                       std::vector<const std::string*> rel_paths)
    : files_(files), root_(root), rel_paths_(std::move(rel_paths)), hashes_(rel_paths_.size()) {
    const std::size_t runs = (rel_paths_.size() + kRun - 1) / kRun;
    const std::size_t helpers = std::min(kMaxHelpers, runs > 0 ? runs - 1 : 0);
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            helpers_.emplace_back([this] { read_runs(); });
        } catch (const std::system_error&) {
            break;  // no thread to spare: fewer threads read the same files
        }
    }
}

FileHasher::~FileHasher() { stopping_.store(true); }

std::vector<FileHash> FileHasher::take() {
    read_runs();
    for (auto& helper : helpers_) helper.join();
    helpers_.clear();
    fault_.rethrow();
    return std::move(hashes_);
}

void FileHasher::read_runs() noexcept {
    const std::size_t count = rel_paths_.size();
    try {
        for (;;) {
            const std::size_t start = next_.fetch_add(kRun);
            if (start >= count) return;
            for (std::size_t i = start; i < std::min(start + kRun, count); ++i) {
                if (stopping_.load()) return;
                hashes_[i] = FileHash(files_.hash(root_, *rel_paths_[i]));
            }
        }
    } catch (...) {
        // Stops every thread; take() raises the first fault on the caller's thread.
        stopping_.store(true);
        fault_.keep_current();
    }
}

}  // namespace tirva::sync

#include "hash_files.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tirva::sync {
namespace {

constexpr std::size_t kMaxThreads = 4;
// Paths a thread takes at a time: neighbours in the list are mostly in the same folder.
constexpr std::size_t kRun = 32;

}  // namespace

std::vector<FileHash> hash_files(const LocalFileSystem& files, const std::filesystem::path& root,
                                 const std::vector<const std::string*>& rel_paths) {
    const std::size_t count = rel_paths.size();
    std::vector<FileHash> hashes(count);
    std::atomic<std::size_t> next{0};
    std::mutex fault_mutex;
    std::exception_ptr fault;
    const auto work = [&] {
        try {
            for (;;) {
                const std::size_t start = next.fetch_add(kRun);
                if (start >= count) return;
                for (std::size_t i = start; i < std::min(start + kRun, count); ++i) {
                    hashes[i] = files.hash(root, *rel_paths[i]);
                }
            }
        } catch (...) {
            // A fault (out of memory) stops every thread and is raised again on the caller's.
            next.store(count);
            const std::scoped_lock lock(fault_mutex);
            if (!fault) fault = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t threads = std::min(kMaxThreads, (count + kRun - 1) / kRun);
        for (std::size_t i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to spare: fewer threads read the same files
            }
        }
        work();
    }
    if (fault) std::rethrow_exception(fault);
    return hashes;
}

}  // namespace tirva::sync

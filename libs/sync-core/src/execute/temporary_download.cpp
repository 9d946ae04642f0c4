/*
 * Creates a file with a name of its own in a given folder, appends chunks to it and unlinks it on
 * destruction unless it was kept. write() counts the bytes and calls start_writeback() once a
 * whole window has gathered. The two offsets bound the range not yet handed to the kernel and
 * travel with a move.
 */
#include "temporary_download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "sync_error.hpp"

namespace tirva::sync {
namespace {

constexpr off_t kWritebackWindow = off_t{32} << 20;

// Names the temporary download files of this process apart.
std::atomic<std::uint64_t> download_counter{0};

}  // namespace

std::expected<TemporaryDownload, std::string> TemporaryDownload::create(int dir) {
    for (;;) {
        auto name = fmt::format("{}-{}.tmp", ::getpid(), download_counter.fetch_add(1));
        // O_EXCL makes an existing name fail with EEXIST, for instance a leftover from an earlier
        // process with the same pid; the loop then takes the next counter value.
        common::UniqueFd file(::openat(dir, name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file) return TemporaryDownload(dir, std::move(name), std::move(file));
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
}

TemporaryDownload::TemporaryDownload(int dir, std::string name, common::UniqueFd file)
    : dir_(dir), name_(std::move(name)), file_(std::move(file)) {}

// The source's folder becomes -1, so its destructor does not unlink the file that now belongs to
// the new object.
TemporaryDownload::TemporaryDownload(TemporaryDownload&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      written_(other.written_),
      writeback_started_(other.writeback_started_),
      kept_(other.kept_) {}

TemporaryDownload::~TemporaryDownload() {
    if (!kept_ && dir_ >= 0) ::unlinkat(dir_, name_.c_str(), 0);
}

std::expected<void, std::string> TemporaryDownload::write(std::span<const std::byte> chunk) {
    while (!chunk.empty()) {
        const ssize_t wrote = ::write(file_.get(), chunk.data(), chunk.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        // A write may take fewer bytes than asked, so the loop goes on with the rest.
        chunk = chunk.subspan(static_cast<std::size_t>(wrote));
        written_ += static_cast<off_t>(wrote);
    }
    if (written_ - writeback_started_ >= kWritebackWindow) start_writeback();
    return {};
}

void TemporaryDownload::start_writeback() {
    ::sync_file_range(file_.get(), writeback_started_, written_ - writeback_started_,
                      SYNC_FILE_RANGE_WRITE);
    writeback_started_ = written_;
}

}  // namespace tirva::sync

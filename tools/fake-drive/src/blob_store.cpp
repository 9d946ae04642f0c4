/*
 * Keeps file contents on disk, each under a name made from the hash of its bytes, so that equal
 * contents share one blob. Bytes enter through a Writer from begin, which gathers them in a file
 * under tmp, hashes them on the way and gives them their final name at commit; put and
 * put_generated wrap those steps. open has to come first, since it makes the folders the rest
 * relies on and clears what an earlier run left in tmp and uploads.
 */
#include "tirva/fakedrive/blob_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "tirva/common/atomic_file.hpp"
#include "tirva/common/file_io.hpp"
#include "tirva/common/try.hpp"

namespace tirva::fakedrive {
namespace fs = std::filesystem;
namespace {

std::string describe(std::string_view what, const fs::path& path, const std::error_code& error) {
    return std::string(what) + " " + path.string() + ": " + error.message();
}

// The server names its scratch files and upload folders by random UUIDs (8-4-4-4-12 hex).
bool is_scratch_name(const std::string& name) {
    if (name.size() != 36) return false;
    for (std::size_t at = 0; at < name.size(); ++at) {
        bool dash_place = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash_place ? name[at] != '-' : !std::isxdigit(static_cast<unsigned char>(name[at]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

BlobStore::Writer::Writer(const BlobStore& store, fs::path temp_path, common::UniqueFd file)
    : store_(&store), temp_path_(std::move(temp_path)), file_(std::move(file)) {}

// A Writer dropped before its commit succeeded takes its half-filled file with it, so callers can
// simply return on an error.
BlobStore::Writer::~Writer() {
    if (!done_ && !temp_path_.empty()) {
        file_.reset();
        std::error_code ignored;
        fs::remove(temp_path_, ignored);
    }
}

std::expected<void, std::string> BlobStore::Writer::append(std::string_view bytes) {
    if (!common::write_all(file_.get(), bytes)) {
        return std::unexpected(common::describe_errno("cannot write", temp_path_));
    }
    // Hash and size move on only after a successful write. A failed one may have put down part of
    // the bytes, so the Writer must then be given up and not appended to again.
    hash_.update(bytes);
    size_ += bytes.size();
    return {};
}

std::expected<void, std::string> BlobStore::Writer::append_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(common::describe_errno("cannot open", path));
    std::vector<char> block(1 << 16);
    // The last read comes up short and fails the stream, yet its bytes still count: a file of
    // 70000 bytes gives blocks of 65536 and 4464, and then the loop ends.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0) break;
        if (auto written = append({block.data(), count}); !written) return written;
    }
    if (in.bad()) return std::unexpected(common::describe_errno("cannot read", path));
    return {};
}

// The content reaches the disk before its name does, and the name before the blob is reported
// stored, so that a crash never leaves a blob under its hash with other bytes, or loses one the
// drive refers to.
std::expected<std::string, std::string> BlobStore::Writer::commit() {
    if (::fsync(file_.get()) != 0) {
        return std::unexpected(common::describe_errno("cannot sync", temp_path_));
    }
    // release() gives up the descriptor so that file_ does not close it a second time; close is
    // checked because it can report a late write error.
    if (::close(file_.release()) != 0) {
        return std::unexpected(common::describe_errno("cannot write", temp_path_));
    }
    std::string hash = hash_.finish_hex();
    fs::path target = store_->path_of(hash);
    std::error_code error;
    const bool created = fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(describe("cannot create", target.parent_path(), error));
    // A new folder is itself an entry in blobs, so blobs has to be synced too, or a crash could
    // lose the folder with the blob in it.
    if (created) TIRVA_TRY(common::fsync_directory(target.parent_path().parent_path()));
    // Same hash means same bytes, so an existing blob is simply kept.
    fs::rename(temp_path_, target, error);
    if (error) return std::unexpected(describe("cannot store", target, error));
    // The temporary name is gone from here on, so the destructor has nothing to remove, even if
    // the sync below fails and the caller gets an error.
    done_ = true;
    TIRVA_TRY(common::fsync_directory(target.parent_path()));
    return hash;
}

std::expected<BlobStore, std::string> BlobStore::open(const fs::path& root) {
    std::error_code error;
    for (const char* folder : {"blobs", "tmp", "uploads"}) {
        fs::create_directories(root / folder, error);
        if (error) return std::unexpected(describe("cannot create", root / folder, error));
    }
    // Scratch files of an earlier run are of no use: nothing refers to them any more. Only
    // names this server gives are removed: a folder chosen by hand may hold others.
    for (const char* folder : {"tmp", "uploads"}) {
        for (const auto& entry : fs::directory_iterator(root / folder, error)) {
            if (!is_scratch_name(entry.path().filename().string())) continue;
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    return BlobStore(root);
}

std::expected<BlobStore::Writer, std::string> BlobStore::begin() const {
    auto name = TIRVA_TRY(common::uuid_v4());
    // The file lies under the same root as blobs because commit renames it there, and a rename
    // cannot cross file systems.
    fs::path temp_path = root_ / "tmp" / name;
    common::UniqueFd file(
        ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file) return std::unexpected(common::describe_errno("cannot create", temp_path));
    // The Writer keeps a pointer to this store, so the store must outlive it and stay where it is.
    return Writer(*this, std::move(temp_path), std::move(file));
}

std::expected<std::string, std::string> BlobStore::put(std::string_view bytes) const {
    auto writer = TIRVA_TRY(begin());
    TIRVA_TRY(writer.append(bytes));
    return writer.commit();
}

std::expected<std::string, std::string> BlobStore::put_generated(std::uint64_t size,
                                                                 std::string_view seed) const {
    auto writer = TIRVA_TRY(begin());
    // splitmix64 seeded from the seed's hash: fast, and the same seed gives the same bytes.
    std::string seed_hash = common::sha256_hex(seed);
    std::uint64_t state = std::stoull(seed_hash.substr(0, 16), nullptr, 16);
    std::string block(1 << 16, '\0');
    for (std::uint64_t done = 0; done < size;) {
        for (std::size_t at = 0; at < block.size(); at += 8) {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            std::memcpy(block.data() + at, &z, 8);
        }
        // The final block is cut to what is left: 100000 bytes are one block of 65536 and one of
        // 34464.
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        TIRVA_TRY(writer.append({block.data(), count}));
        done += count;
    }
    return writer.commit();
}

fs::path BlobStore::path_of(std::string_view hash) const {
    std::string name(hash);
    // The first two characters pick a subfolder, which spreads the blobs out: ab12... lies at
    // blobs/ab/ab12...
    return root_ / "blobs" / name.substr(0, 2) / name;
}

std::expected<std::string, std::string> BlobStore::read(std::string_view hash) const {
    auto bytes = common::read_whole_file(path_of(hash), std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return std::unexpected(bytes.error().message);
    return std::move(*bytes);
}

fs::path BlobStore::scratch_path(std::string_view name) const {
    return root_ / "uploads" / std::string(name);
}

}  // namespace tirva::fakedrive

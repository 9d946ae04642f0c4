/*
 * Sends one local file through the drive API, choosing by its size when opened between one request
 * and an upload session. upload_file opens the file in its located parent folder, checks the open
 * descriptor and hands that on, so later steps do not go back to the path. A small file is read
 * whole, hashed and sent; a larger one goes part by part, a second thread reading ahead while the
 * calling thread sends. The last functions turn the server's node into journal and store records
 * and classify its errors.
 */
#include "upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "engine.hpp"
#include "sync_error.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

std::unexpected<UploadError> io_error(std::string message, int os_error = 0) {
    return std::unexpected(UploadError{UploadIoError{std::move(message), os_error}});
}

// Fills `buffer` from `fd`; a read that ends before it is full fails with "early eof".
[[nodiscard]] std::expected<void, std::string> read_exactly(int fd, api::Bytes& buffer) {
    // An empty buffer succeeds without a read; after a short read the loop goes on from where it
    // stopped.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (got == 0) return std::unexpected("early eof");
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

// The whole file as it is now, whatever its length.
[[nodiscard]] std::expected<api::Bytes, std::string> read_all(int fd) {
    api::Bytes bytes;
    std::byte chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (got == 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// Reads everything into memory first, so that the hash and the body come from the same bytes even
// if the file changes meanwhile. With a node id the content of that node is replaced, and name and
// parent are not used.
[[nodiscard]] std::expected<api::NodeDto, UploadError> upload_single(
    api::DriveApi& client, int fd, std::string_view name,
    const std::optional<std::string>& parent_id, const std::optional<std::string>& node_id,
    const std::optional<std::string>& expected_etag) {
    auto bytes = read_all(fd);
    if (!bytes) return io_error(bytes.error());
    // Hashed before the bytes are moved into the request.
    const auto hash = common::sha256_hex(std::span<const std::byte>(*bytes));
    if (node_id) {
        auto node = client.overwrite(*node_id, hash, expected_etag.value_or(""), std::move(*bytes));
        if (!node) return std::unexpected(UploadError{node.error()});
        return std::move(*node);
    }
    auto envelope = client.upload(parent_id, name, hash, std::move(*bytes), true);
    if (!envelope) return std::unexpected(UploadError{envelope.error()});
    return std::move(envelope->node);
}

// Sends the parts in order. Each part is read and hashed on a thread of its own while the one
// before it is on the way, so that hashing runs beside sending; two parts are held at most.
[[nodiscard]] std::expected<api::NodeDto, UploadError> send_parts(api::DriveApi& client, int fd,
                                                                  const api::UploadSession& session,
                                                                  std::uint64_t size) {
    // With a part size of 0 each part would be empty and `unread` would never reach 0, so it
    // counts as 1.
    const std::uint64_t part_size = session.part_size == 0 ? 1 : session.part_size;
    common::Sha256 hasher;
    std::uint64_t unread = size;
    api::Bytes next_part;
    std::expected<void, std::string> next_read;
    std::jthread reading;  // declared after what it writes, so joined before they go
    auto read_next_part = [&] {
        // The last part is whatever remains: a size of 20 with a part size of 8 gives 8, 8 and 4.
        const auto length = static_cast<std::size_t>(std::min(part_size, unread));
        // Lowered on the calling thread, not in the reading one, so the loop can test it without a
        // lock.
        unread -= length;
        // `length` is captured by value because it goes out of scope as soon as this lambda
        // returns, while the thread still needs it.
        reading = std::jthread([&, length] {
            next_part = api::Bytes(length);
            next_read = read_exactly(fd, next_part);
            // Parts reach the hasher in file order because one reading thread is joined before the
            // next starts.
            if (next_read) hasher.update(std::span<const std::byte>(next_part));
        });
    };
    read_next_part();
    for (std::uint32_t part_number = 1;; ++part_number) {
        // After the join no thread touches next_part, next_read or the hasher, so they can be used
        // here without a lock.
        reading.join();
        if (!next_read) return io_error(next_read.error());
        // Moved out before the next read starts, since that thread assigns next_part anew.
        api::Bytes part = std::move(next_part);
        // Tested before read_next_part() lowers `unread`. With 20 bytes in parts of 8, `unread` is
        // 12, 4 and 0 here in the three rounds; testing after the call would end the loop in round
        // two with the third part unsent.
        const bool last = unread == 0;
        if (!last) read_next_part();
        auto sent = client.upload_part(session.upload_id, part_number, std::move(part));
        // A part may still be being read at this point; the jthread's destructor waits for it
        // before the buffers go.
        if (!sent) return std::unexpected(UploadError{sent.error()});
        if (last) break;
    }
    // The last reading thread has been joined, so the hash now covers all parts.
    auto completed = client.complete_upload(session.upload_id, hasher.finish_hex());
    if (!completed) return std::unexpected(UploadError{completed.error()});
    return std::move(completed->node);
}

}  // namespace

std::expected<UploadedFile, UploadError> upload_file(
    api::DriveApi& client, const RootFiles& files, std::string_view rel_path, std::string_view name,
    const std::optional<std::string>& parent_id, const std::optional<std::string>& node_id,
    const std::optional<std::string>& expected_etag) {
    auto entry = files.locate(rel_path, false);
    if (!entry) return io_error(entry.error().message, entry.error().os_error);
    const common::UniqueFd file(
        ::openat(entry->parent.get(), entry->disk_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // errno is copied at once, as building the message may change it.
    if (const int error = errno; !file) {
        return io_error(std::string(rel_path) + ": " + os_error_text(error), error);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return io_error(os_error_text(errno));
    // O_NOFOLLOW refuses a link, but a folder still opens for reading, so the type is checked on
    // the open descriptor.
    if (!S_ISREG(status.st_mode)) return io_error(std::string(rel_path) + ": not a regular file");
    // Taken before any content is read, so it describes the file no later than the bytes sent.
    UploadedFile uploaded{.node = {}, .stat_at_open = local_file_stat(status)};
    const auto size = static_cast<std::uint64_t>(status.st_size);

    // A file of exactly 8,388,608 bytes still goes in one request; one byte more opens a session.
    if (size <= SINGLE_UPLOAD_MAX) {
        uploaded.node =
            TIRVA_TRY(upload_single(client, file.get(), name, parent_id, node_id, expected_etag));
        return uploaded;
    }
    auto session =
        client.create_upload_session(name, parent_id, size, std::nullopt, node_id.has_value());
    if (!session) return std::unexpected(UploadError{session.error()});
    auto node = send_parts(client, file.get(), *session, size);
    // send_parts has joined its reading thread by now, so nothing uses the descriptor while the
    // session is aborted.
    if (!node) {
        (void)client.abort_upload(session->upload_id);  // its own outcome does not matter
        return std::unexpected(node.error());
    }
    uploaded.node = std::move(*node);
    return uploaded;
}

UploadOpResult upload_result_of(const api::NodeDto& node, std::string rel_path) {
    return UploadOpResult{.rel_path = std::move(rel_path),
                          .remote_id = node.id,
                          .name = node.name,
                          .parent_id = node.parent_id,
                          .content_hash = node.content_hash,
                          .etag = node.etag,
                          .size_bytes = node.size_bytes};
}

// Server facts come from `result`, local ones from `stat`; an unknown local size stays absent
// rather than becoming 0.
NodeRow uploaded_file_row(const UploadOpResult& result, const LocalFileStat& stat) {
    return NodeRow{.workspace_id = std::string(kDriveWorkspace),
                   .remote_id = result.remote_id,
                   .kind = NodeKind::File,
                   .parent_remote_id = result.parent_id,
                   .name = result.name,
                   .rel_path = result.rel_path,
                   .content_hash = result.content_hash,
                   .etag = result.etag,
                   .file_id = stat.file_id,
                   .local_size = stat.size ? std::optional(static_cast<std::int64_t>(*stat.size))
                                           : std::nullopt,
                   .local_mtime_ns = stat.mtime_ns};
}

bool is_conflict(const api::ApiError& error) {
    return error.kind() == api::ApiError::Kind::Conflict ||
           error.kind() == api::ApiError::Kind::Deleted;
}

}  // namespace tirva::sync

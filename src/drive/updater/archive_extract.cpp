/*
 * Unpacks a tar archive through libarchive, entry by entry. extract_archive opens the reader and
 * walks the headers; extract_entry checks the entry's name, then makes a directory or a new file,
 * and write_entry_data copies the file's blocks. They share one reader that only moves forward, so
 * an entry's data has to be read before the next header is asked for. The first error ends the
 * walk, and what was written by then stays in the target.
 */
#include "updater/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "tirva/common/file_io.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::app {
namespace {

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

// The message belongs to the reader, so it is copied into a string before the reader can be freed.
std::string reader_error(archive* reader) {
    const char* message = archive_error_string(reader);
    return message ? message : "unreadable archive";
}

// The entry's path relative to the target, without "." components; refused when it is
// absolute, empty, or climbs with "..".
[[nodiscard]] std::expected<std::filesystem::path, std::string> safe_relative_path(
    const char* raw) {
    if (raw == nullptr || *raw == '\0') return std::unexpected("an archive entry has no name");
    const std::string_view name(raw);
    // Joining the target with an absolute path would drop the target.
    if (name.front() == '/') {
        return std::unexpected(fmt::format("archive entry {} has an absolute path", name));
    }
    std::filesystem::path relative;
    // "./lib//a/" has the parts ".", "lib", "a" and an empty one, which gives "lib/a". "./" alone
    // leaves nothing and is refused below, and so is "lib/../a", although it would stay inside.
    for (const auto& part : std::filesystem::path(name)) {
        if (part == "..") {
            return std::unexpected(fmt::format("archive entry {} leaves its directory", name));
        }
        if (part != "." && !part.empty()) relative /= part;
    }
    if (relative.empty()) return std::unexpected(fmt::format("archive entry {} has no name", name));
    return relative;
}

[[nodiscard]] std::expected<void, std::string> write_entry_data(archive* reader, int fd,
                                                                const std::filesystem::path& path) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK) return std::unexpected(reader_error(reader));
        // Blocks of a sparse file can have gaps between them; seeking to the offset leaves a hole
        // that reads as zeros.
        if (::lseek(fd, offset, SEEK_SET) < 0) {
            return std::unexpected(common::describe_errno("cannot seek in", path));
        }
        if (!common::write_all(fd, std::string_view(static_cast<const char*>(block), size))) {
            return std::unexpected(common::describe_errno("cannot write", path));
        }
    }
}

// The entry's own mode is not applied: files are opened with 0600.
[[nodiscard]] std::expected<void, std::string> extract_entry(archive* reader, archive_entry* entry,
                                                             const std::filesystem::path& target) {
    const auto relative = TIRVA_TRY(safe_relative_path(archive_entry_pathname(entry)));
    // Asked before the type, since a tar hard link can carry the type of a regular file.
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
        return std::unexpected(fmt::format("archive entry {} is a link", relative.string()));
    }
    const auto path = target / relative;
    std::error_code error;
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            // An existing directory is no error, so one may be listed twice, unlike a file.
            std::filesystem::create_directories(path, error);
            if (error) {
                return std::unexpected(
                    fmt::format("cannot create {}: {}", path.string(), error.message()));
            }
            return {};
        case AE_IFREG: {
            // An archive need not list a directory before its files. If a missing parent cannot be
            // made, the open below fails and reports it.
            std::filesystem::create_directories(path.parent_path(), error);
            // Nothing in the fresh target is a link, and existing names are never reused.
            common::UniqueFd fd(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) {
                return std::unexpected(common::describe_errno("cannot create", path));
            }
            return write_entry_data(reader, fd.get(), path);
        }
        default:
            return std::unexpected(
                fmt::format("archive entry {} is not a file or a directory", relative.string()));
    }
}

}  // namespace

std::expected<void, std::string> extract_archive(const std::filesystem::path& archive_path,
                                                 const std::filesystem::path& target) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return std::unexpected("cannot read archives");
    // libarchive detects the compression itself, but tar is the one format enabled here.
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
        return std::unexpected(reader_error(reader.get()));
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        // A warning from libarchive also ends the extraction, as it is not ARCHIVE_OK.
        if (status != ARCHIVE_OK) return std::unexpected(reader_error(reader.get()));
        TIRVA_TRY(extract_entry(reader.get(), entry, target));
    }
}

}  // namespace tirva::app

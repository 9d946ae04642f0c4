// Writes small gzipped tar archives for tests, including entries that a safe extraction must
// refuse (absolute paths, "..", links, special files).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tirva::app::testing {

// One entry, written as given: the path is not checked or normalised, so a test can ask for
// "../../x".
struct TarEntry {
    enum class Kind { File, Directory, Symlink, Hardlink, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string content;  // the file's bytes, or a link's target
};

// Writes `entries` in their given order, which lets a test put a harmless entry before one that
// must be refused.
inline void write_tar_gz(const std::filesystem::path& file, const std::vector<TarEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    // Plain ustar headers, with pax extensions only for entries that need them.
    archive_write_set_format_pax_restricted(writer);
    if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error("cannot write the test archive");
    }
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        // Applies to each kind of entry, so an extracted executable can be run.
        archive_entry_set_perm(entry, 0755);
        switch (item.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size belongs to the header and must be set before it is written; libarchive
                // takes no more data than it declares.
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
                break;
            case TarEntry::Kind::Directory:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.content.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                // A hard link has no file type of its own: it is a regular entry with a link
                // target and no data.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.content.c_str());
                break;
            case TarEntry::Kind::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(writer, entry);
        // Only files have a body; a link's `content` has already gone into the header as its
        // target.
        if (item.kind == TarEntry::Kind::File) {
            archive_write_data(writer, item.content.data(), item.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and of the gzip stream. Callers sign and read the file
    // as soon as this returns, so it must be complete by then.
    archive_write_close(writer);
    archive_write_free(writer);
}

}  // namespace tirva::app::testing

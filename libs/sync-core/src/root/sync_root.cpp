/*
 * Decides whether a folder may be synced against the stored state, and checks later that it is
 * still the same folder. open_sync_root() opens the folder, reads its file id and marker, and lets
 * judge() compare them with the workspace record. A refusal returns before the folder or the store
 * is written; otherwise a marker is made if needed, and the record is updated last. The resulting
 * SyncRoot holds the open directory and its identity, which verify() compares with the path and
 * the marker on disk.
 */
#include "root/sync_root.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "../into_sync_error.hpp"
#include "engine.hpp"
#include "root/root_marker.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

std::unexpected<SyncError> unavailable(const std::filesystem::path& root, int error) {
    return io_failure(fmt::format(
        "sync folder {} cannot be opened ({}); nothing is synced or deleted until it is back",
        root.string(), os_error_text(error)));
}

std::unexpected<SyncError> marker_unreadable(const std::filesystem::path& root,
                                             const std::string& error) {
    return io_failure(
        fmt::format("sync folder {}: its identity marker {} cannot be read ({}); "
                    "nothing is synced or deleted",
                    root.string(), kRootMarkerPath, error));
}

// Serves both a recorded marker that is absent on opening and, in verify(), a marker that is
// absent or differs from the one held.
std::unexpected<SyncError> marker_missing(const std::filesystem::path& root) {
    return io_failure(fmt::format(
        "sync folder {} has lost its identity marker {}: it is not the folder synced so far, or "
        "the disk that holds it is not mounted; nothing is synced or deleted until it is back, "
        "or until the folder is chosen again in the settings",
        root.string(), kRootMarkerPath));
}

std::unexpected<SyncError> empty_with_rows(const std::filesystem::path& root) {
    return io_failure(fmt::format(
        "sync folder {} is empty while earlier syncs left items in it: the disk that holds it "
        "may not be mounted; nothing is synced or deleted until they are back, or until the "
        "folder is chosen again in the settings",
        root.string()));
}

std::unexpected<SyncError> swapped(const std::filesystem::path& root) {
    return io_failure(
        fmt::format("sync folder {} was replaced, moved or unmounted during the sync; the pass "
                    "stops before deleting anything",
                    root.string()));
}

// An inode number is unique only within its device, so both go into the text.
std::string directory_identity(const struct stat& status) {
    return file_id_text(status.st_dev, status.st_ino);
}

// What the root's record asks for.
enum class Verdict { Sync, Record, Reset, MarkerMissing, EmptyWithRows };

// What the opened folder itself shows; the marker is empty when the folder has none.
struct Found {
    std::string file_id;
    std::optional<std::string> marker;
};

// `is_empty_with_rows` is asked only when the answer matters (it reads the folder and the store).
template <typename EmptyWithRows>
[[nodiscard]] std::expected<Verdict, SyncError> judge(const std::optional<WorkspaceRow>& workspace,
                                                      const Found& found, bool chosen,
                                                      EmptyWithRows is_empty_with_rows) {
    const auto recorded_marker = workspace ? workspace->root_marker : std::nullopt;
    const auto recorded_id = workspace ? workspace->root_file_id : std::nullopt;
    if (recorded_marker) {
        // Both parts must match. With marker M and id 1 on record, finding M with id 2 falls
        // through to Reset, as does finding another marker.
        if (found.marker == recorded_marker && recorded_id == found.file_id) return Verdict::Sync;
        if (found.marker) return Verdict::Reset;
        // A missing marker may mean an unmounted disk, so only a folder the user chose is accepted
        // without one.
        return chosen ? Verdict::Reset : Verdict::MarkerMissing;
    }
    // No marker on record: a first run, or a store from before markers.
    if (TIRVA_TRY(is_empty_with_rows())) return chosen ? Verdict::Reset : Verdict::EmptyWithRows;
    // The same directory only needs its identity recorded. With no workspace row the recorded id
    // is empty and equals nothing, so a first run gives Reset.
    return recorded_id == found.file_id ? Verdict::Record : Verdict::Reset;
}

}  // namespace

std::expected<void, SyncError> SyncRoot::verify() const {
    struct stat held {};
    struct stat now {};
    // The descriptor keeps pointing at the directory that was opened, while the path may lead
    // elsewhere by now; differing device or inode numbers show that. stat() follows symbolic links
    // just as the original open() did, so a linked root still matches.
    if (::fstat(dir_.fd(), &held) != 0 || ::stat(path().c_str(), &now) != 0 ||
        held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
        return swapped(path());
    }
    const auto marker = read_root_marker(dir_.fd());
    if (!marker) return marker_unreadable(path(), marker.error());
    // An absent marker compares unequal to any text, so this covers both a lost and a changed one.
    if (*marker != identity_.marker) return marker_missing(path());
    return {};
}

std::expected<SyncRoot, SyncError> open_sync_root(Store& store, const std::filesystem::path& root,
                                                  bool chosen) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unavailable(root, errno);
    OpenDirectory dir(fd, root);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return unavailable(root, errno);
    auto marker = read_root_marker(fd);
    // An unreadable marker has to stop here; passed on as absent, it could lead to a Reset for a
    // chosen folder.
    if (!marker) return marker_unreadable(root, marker.error());
    const Found found{.file_id = directory_identity(status), .marker = std::move(*marker)};

    const auto root_text = common::utf8_lossy(root.string());
    const auto workspace = TIRVA_TRY(into_sync(store.get_workspace(kDriveWorkspace)));
    // A path other than the recorded one is a folder the user chose.
    if (workspace && !workspace->local_root.empty() && workspace->local_root != root_text) {
        // For judge() this turns both refusals into Reset: with "/a" on record and "/b" opened, a
        // missing marker or an empty folder is no longer an error.
        chosen = true;
    }
    const auto verdict =
        TIRVA_TRY(judge(workspace, found, chosen, [&]() -> std::expected<bool, SyncError> {
            const auto empty = holds_nothing(fd);
            if (!empty) {
                return io_failure(fmt::format(
                    "sync folder {} cannot be listed ({}); nothing is synced or deleted",
                    root.string(), empty.error()));
            }
            // The store is asked only if the folder is empty. Both must hold: an empty folder
            // without stored nodes is an ordinary fresh start.
            return *empty && TIRVA_TRY(into_sync(store.has_nodes(kDriveWorkspace)));
        }));
    // Both refusals return before anything is written, so a later attempt with the disk mounted
    // finds the record as it was.
    switch (verdict) {
        case Verdict::MarkerMissing:
            return marker_missing(root);
        case Verdict::EmptyWithRows:
            return empty_with_rows(root);
        default:
            break;
    }

    RootIdentity identity{.file_id = found.file_id, .marker = {}};
    if (found.marker) {
        // A marker already present is kept even on Reset; the record adapts to the folder, not the
        // other way round.
        identity.marker = *found.marker;
    } else {
        // Made before the store records it. In the opposite order, a failure in between would
        // leave a recorded marker that the folder lacks, and the next opening would be refused as
        // MarkerMissing.
        auto made = make_root_marker(fd);
        if (!made) {
            return io_failure(
                fmt::format("sync folder {}: its identity marker {} cannot be made ({})",
                            root.string(), kRootMarkerPath, made.error()));
        }
        identity.marker = std::move(*made);
    }
    TIRVA_TRY(into_sync(store.upsert_workspace(kDriveWorkspace, kDriveWorkspaceName, root_text)));
    // Sync needs neither branch, since the recorded identity already equals the one found.
    if (verdict == Verdict::Record) {
        TIRVA_TRY(into_sync(store.set_workspace_root(kDriveWorkspace, identity)));
    } else if (verdict == Verdict::Reset) {
        TIRVA_TRY(into_sync(store.reset_workspace_state(kDriveWorkspace, identity)));
    }
    return SyncRoot(std::move(dir), std::move(identity));
}

}  // namespace tirva::sync

#include "tirva/sync/scan/scan.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "tirva/common/text.hpp"
#include "tirva/sync/paths.hpp"
#include "tirva/sync/scan/ignored_names.hpp"

namespace tirva::sync {
namespace {

// One listed entry that passed the name filters: its on-disk name and its two relative paths.
struct Child {
    std::string disk_name;
    std::string rel_path;
    std::string disk_path;
    bool valid_name = false;
};

std::string join_disk_path(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

class Scanner {
  public:
    Scanner(const LocalFileSystem& files, ScanResult& result) : files_(files), result_(result) {}

    // Appends the entries of the open directory `dir` at `rel` (on disk: `disk_rel`), then
    // recurses.
    void scan_dir(const OpenDirectory& dir, const std::string& rel, const std::string& disk_rel) {
        auto listing = files_.list(dir);
        if (!listing) return skip_unlisted(rel);
        // Names that could not be read are missing from the listing: their absence is unknown.
        if (!listing->complete) result_.incomplete.push_back(rel);

        std::stable_sort(listing->names.begin(), listing->names.end());
        const auto children = filter_names(rel, disk_rel, listing->names);
        // Names whose NFC forms collide cannot be told apart by relative path: neither is taken.
        std::unordered_map<std::string_view, int> uses;
        uses.reserve(children.size());
        for (const auto& child : children) ++uses[child.rel_path];
        for (const auto& child : children) {
            int& count = uses[child.rel_path];
            if (count != 1) {
                result_.skipped.push_back(child.rel_path);
                if (count > 1) result_.incomplete.push_back(child.rel_path);
                count = 0;  // listed as incomplete once
            } else if (!child.valid_name) {
                skip_unread(child.rel_path);
            } else {
                scan_child(dir, child);
            }
        }
    }

    // The directory at `rel` could not be opened or listed: nothing below it is known.
    void skip_unlisted(const std::string& rel) {
        result_.skipped.push_back(rel.empty() ? "<root>" : rel);
        result_.incomplete.push_back(rel);
    }

  private:
    std::vector<Child> filter_names(const std::string& rel, const std::string& disk_rel,
                                    const std::vector<std::string>& names) {
        std::vector<Child> children;
        children.reserve(names.size());
        for (const auto& name : names) {
            if (!common::is_valid_utf8(name)) {
                result_.skipped.push_back(rel + "/<non-utf8 name>");
                continue;
            }
            if (name == TEMP_DOWNLOAD_DIR || is_ignored_name(name)) continue;
            // The NFC form is made once and serves both the path and the name's check.
            std::string normalized = common::to_nfc(name);
            const bool valid = is_valid_normalized_name(normalized);
            std::string rel_path =
                rel.empty() ? std::move(normalized) : rel + "/" + normalized;
            children.push_back(
                {name, std::move(rel_path), join_disk_path(disk_rel, name), valid});
        }
        return children;
    }

    void scan_child(const OpenDirectory& dir, const Child& child) {
        const auto status = files_.status(dir, child.disk_name);
        if (!status || status->type == EntryStatus::Type::Symlink ||
            status->type == EntryStatus::Type::Other) {
            return skip_unread(child.rel_path);
        }
        if (status->type == EntryStatus::Type::Regular) {
            result_.entries.push_back({child.rel_path, child.disk_path, NodeKind::File,
                                       status->size, status->mtime_ns, status->file_id});
            return;
        }
        result_.entries.push_back({child.rel_path, child.disk_path, NodeKind::Folder, 0,
                                   status->mtime_ns, status->file_id});
        // Opened relative to its parent and never through a link, so the walk stays inside
        // the root even when a folder is swapped for a link meanwhile.
        const auto folder = files_.open_folder(dir, child.disk_name);
        if (!folder) return skip_unlisted(child.rel_path);
        scan_dir(*folder, child.rel_path, child.disk_path);
    }

    // Something exists at `rel` that is not taken in: its absence must not count as deleted.
    void skip_unread(const std::string& rel) {
        result_.skipped.push_back(rel);
        result_.incomplete.push_back(rel);
    }

    const LocalFileSystem& files_;
    ScanResult& result_;
};

}  // namespace

ScanResult scan_local_tree(const std::filesystem::path& root, const LocalFileSystem& files) {
    ScanResult result;
    const auto opened = files.open_root(root);
    if (!opened) {
        result.incomplete.push_back("");
        return result;
    }
    Scanner(files, result).scan_dir(*opened, "", "");
    return result;
}

}  // namespace tirva::sync

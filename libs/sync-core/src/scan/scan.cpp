#include "tirva/sync/scan/scan.hpp"

#include <algorithm>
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
};

std::string join_disk_path(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// Component-wise prefix test of two canonical paths.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

class Scanner {
  public:
    Scanner(const LocalFileSystem& files, std::filesystem::path root,
            std::filesystem::path canonical_root, ScanResult& result)
        : files_(files),
          root_(std::move(root)),
          canonical_root_(std::move(canonical_root)),
          result_(result) {}

    // Appends the entries of the directory at `rel` (on disk: `disk_rel`), then recurses.
    void scan_dir(const std::string& rel, const std::string& disk_rel) {
        const auto dir = disk_rel.empty() ? root_ : root_ / disk_rel;
        auto listing = files_.list(dir);
        if (!listing) {
            result_.skipped.push_back(rel.empty() ? "<root>" : rel);
            result_.incomplete.push_back(rel);
            return;
        }
        // Names that could not be read are missing from the listing: their absence is unknown.
        if (!listing->complete) result_.incomplete.push_back(rel);

        std::stable_sort(listing->names.begin(), listing->names.end());
        const auto children = filter_names(rel, disk_rel, listing->names);
        // Names whose NFC forms collide cannot be told apart by relative path: neither is taken.
        std::unordered_map<std::string, int> uses;
        for (const auto& child : children) ++uses[child.rel_path];
        for (const auto& child : children) {
            int& count = uses[child.rel_path];
            if (count != 1) {
                result_.skipped.push_back(child.rel_path);
                if (count > 1) result_.incomplete.push_back(child.rel_path);
                count = 0;  // listed as incomplete once
            } else if (!is_valid_name(child.disk_name)) {
                skip_unread(child.rel_path);
            } else {
                scan_child(dir / child.disk_name, child);
            }
        }
    }

  private:
    std::vector<Child> filter_names(const std::string& rel, const std::string& disk_rel,
                                    const std::vector<std::string>& names) {
        std::vector<Child> children;
        for (const auto& name : names) {
            if (!common::is_valid_utf8(name)) {
                result_.skipped.push_back(rel + "/<non-utf8 name>");
                continue;
            }
            if (name == TEMP_DOWNLOAD_DIR || is_ignored_name(name)) continue;
            children.push_back({name, join_rel_path(rel, name), join_disk_path(disk_rel, name)});
        }
        return children;
    }

    void scan_child(const std::filesystem::path& path, const Child& child) {
        const auto status = files_.status(path);
        if (!status || status->type == EntryStatus::Type::Symlink ||
            status->type == EntryStatus::Type::Other) {
            return skip_unread(child.rel_path);
        }
        const auto canonical = files_.canonical(path);
        if (!canonical || !lies_under(*canonical, canonical_root_)) {
            return skip_unread(child.rel_path);
        }
        if (status->type == EntryStatus::Type::Regular) {
            result_.entries.push_back({child.rel_path, child.disk_path, NodeKind::File,
                                       status->size, status->mtime_ns, status->file_id});
            return;
        }
        result_.entries.push_back({child.rel_path, child.disk_path, NodeKind::Folder, 0,
                                   status->mtime_ns, status->file_id});
        scan_dir(child.rel_path, child.disk_path);
    }

    // Something exists at `rel` that is not taken in: its absence must not count as deleted.
    void skip_unread(const std::string& rel) {
        result_.skipped.push_back(rel);
        result_.incomplete.push_back(rel);
    }

    const LocalFileSystem& files_;
    std::filesystem::path root_;
    std::filesystem::path canonical_root_;
    ScanResult& result_;
};

}  // namespace

ScanResult scan_local_tree(const std::filesystem::path& root, const LocalFileSystem& files) {
    ScanResult result;
    auto canonical_root = files.canonical(root);
    if (!canonical_root) {
        result.incomplete.push_back("");
        return result;
    }
    Scanner(files, root, std::move(*canonical_root), result).scan_dir("", "");
    return result;
}

}  // namespace tirva::sync

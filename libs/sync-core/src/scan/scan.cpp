#include "tirva/sync/scan/scan.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run_in_parallel.hpp"
#include "tirva/common/text.hpp"
#include "paths.hpp"
#include "scan/ignored_names.hpp"

namespace tirva::sync {
namespace {

// One listed entry that passed the name filters: its on-disk name and its relative paths.
struct Child {
    std::string disk_name;
    std::string rel_path;
    std::string disk_path;  // empty when the same as rel_path
    bool valid_name = false;
};

// A folder directly under the root, walked on its own (on one of a few threads), and how many
// of the root's results came before it: its own results go right after those.
struct Subtree {
    std::string disk_name;
    std::string rel_path;
    std::string disk_path;  // empty when the same as rel_path
    std::size_t entries = 0;
    std::size_t skipped = 0;
    std::size_t incomplete = 0;
};

// Threads besides the caller's that walk the root's folders.
constexpr std::size_t kHelperThreads = 3;

std::string join_path(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    std::string path;
    path.reserve(parent.size() + 1 + name.size());
    path.append(parent).append(1, '/').append(name);
    return path;
}

// For each child, how many siblings (itself included) share its NFC path, carried by the first
// of them only (the others get 0). Names stored in NFC have distinct NFC forms, so the count is
// 1 for every child unless some name on disk is not in NFC.
std::vector<int> nfc_form_uses(const std::vector<Child>& children, bool any_renormalized) {
    std::vector<int> uses(children.size(), 1);
    if (!any_renormalized) return uses;
    std::unordered_map<std::string_view, int> counts;
    counts.reserve(children.size());
    for (const auto& child : children) ++counts[child.rel_path];
    for (std::size_t i = 0; i < children.size(); ++i) {
        uses[i] = std::exchange(counts[children[i].rel_path], 0);
    }
    return uses;
}

class Scanner {
  public:
    // With `subtrees`, the folders met are listed there to be walked later instead of now.
    Scanner(const LocalFileSystem& files, ScanResult& result,
            std::vector<Subtree>* subtrees = nullptr)
        : files_(files), result_(result), subtrees_(subtrees) {}

    // Appends the entries of the open directory `dir` at `rel` (on disk: `disk_rel`), then
    // recurses.
    void scan_dir(const OpenDirectory& dir, const std::string& rel, const std::string& disk_rel) {
        auto listing = files_.list(dir);
        if (!listing) return skip_unlisted(rel);
        // Names that could not be read are missing from the listing: their absence is unknown.
        if (!listing->complete) result_.incomplete.push_back(rel);

        std::stable_sort(listing->names.begin(), listing->names.end());
        bool any_renormalized = false;
        auto children = filter_names(rel, disk_rel, std::move(listing->names), any_renormalized);
        // Names whose NFC forms collide cannot be told apart by relative path: neither is taken.
        const auto uses = nfc_form_uses(children, any_renormalized);
        for (std::size_t i = 0; i < children.size(); ++i) {
            auto& child = children[i];
            if (uses[i] != 1) {
                result_.skipped.push_back(child.rel_path);
                if (uses[i] > 1) result_.incomplete.push_back(child.rel_path);
            } else if (!child.valid_name) {
                skip_unread(child.rel_path);
            } else {
                scan_child(dir, std::move(child));
            }
        }
    }

    // Walks the folder `disk_name` inside `dir`, at `rel` (on disk: `disk_rel`).
    void enter_folder(const OpenDirectory& dir, const std::string& disk_name,
                      const std::string& rel, const std::string& disk_rel) {
        // Opened relative to its parent and never through a link, so the walk stays inside
        // the root even when a folder is swapped for a link meanwhile.
        const auto folder = files_.open_folder(dir, disk_name);
        if (!folder) return skip_unlisted(rel);
        scan_dir(*folder, rel, disk_rel);
    }

    // The directory at `rel` could not be opened or listed: nothing below it is known.
    void skip_unlisted(const std::string& rel) {
        result_.skipped.push_back(rel.empty() ? "<root>" : rel);
        result_.incomplete.push_back(rel);
    }

  private:
    // The children worth looking at; `any_renormalized` is set when a name on disk is not in
    // NFC.
    std::vector<Child> filter_names(const std::string& rel, const std::string& disk_rel,
                                    std::vector<std::string>&& names, bool& any_renormalized) {
        const bool renamed_above = disk_rel != rel;
        std::vector<Child> children;
        children.reserve(names.size());
        for (auto& name : names) {
            if (!common::is_valid_utf8(name)) {
                result_.skipped.push_back(rel + "/<non-utf8 name>");
                continue;
            }
            if (name == TEMP_DOWNLOAD_DIR || is_ignored_name(name)) continue;
            // The NFC form is made once and serves both the path and the name's check.
            const std::string normalized = common::to_nfc(name);
            const bool renormalized = normalized != name;
            any_renormalized = any_renormalized || renormalized;
            Child child{.disk_name = {},
                        .rel_path = join_path(rel, normalized),
                        .disk_path = {},
                        .valid_name = is_valid_normalized_name(normalized)};
            if (renamed_above || renormalized) child.disk_path = join_path(disk_rel, name);
            child.disk_name = std::move(name);
            children.push_back(std::move(child));
        }
        return children;
    }

    void scan_child(const OpenDirectory& dir, Child&& child) {
        auto status = files_.status(dir, child.disk_name);
        if (!status || status->type == EntryStatus::Type::Symlink ||
            status->type == EntryStatus::Type::Other) {
            return skip_unread(child.rel_path);
        }
        if (!child.disk_path.empty()) result_.disk_paths.emplace(child.rel_path, child.disk_path);
        if (status->type == EntryStatus::Type::Regular) {
            result_.entries.push_back({std::move(child.rel_path), NodeKind::File, status->size,
                                       status->mtime_ns, std::move(status->file_id)});
            return;
        }
        result_.entries.push_back(
            {child.rel_path, NodeKind::Folder, 0, status->mtime_ns, std::move(status->file_id)});
        if (subtrees_ != nullptr) {
            subtrees_->push_back({std::move(child.disk_name), std::move(child.rel_path),
                                  std::move(child.disk_path), result_.entries.size(),
                                  result_.skipped.size(), result_.incomplete.size()});
            return;
        }
        enter_folder(dir, child.disk_name, child.rel_path,
                     child.disk_path.empty() ? child.rel_path : child.disk_path);
    }

    // Something exists at `rel` that is not taken in: its absence must not count as deleted.
    void skip_unread(const std::string& rel) {
        result_.skipped.push_back(rel);
        result_.incomplete.push_back(rel);
    }

    const LocalFileSystem& files_;
    ScanResult& result_;
    std::vector<Subtree>* subtrees_;
};

// One list of the root's results with each subtree's own spliced in where its folder was met:
// the order of a walk that entered every folder as it met it. `mark` is where a subtree goes.
template <class T>
std::vector<T> spliced(std::vector<T> ScanResult::*list, std::size_t Subtree::*mark,
                       ScanResult& root, const std::vector<Subtree>& subtrees,
                       std::vector<ScanResult>& parts) {
    auto& head = root.*list;
    std::size_t size = head.size();
    for (auto& part : parts) size += (part.*list).size();
    std::vector<T> whole;
    whole.reserve(size);
    std::size_t from = 0;
    for (std::size_t i = 0; i < subtrees.size(); ++i) {
        const std::size_t to = subtrees[i].*mark;
        std::move(head.begin() + static_cast<std::ptrdiff_t>(from),
                  head.begin() + static_cast<std::ptrdiff_t>(to), std::back_inserter(whole));
        std::ranges::move(parts[i].*list, std::back_inserter(whole));
        parts[i].*list = {};  // its room is given back at once
        from = to;
    }
    std::move(head.begin() + static_cast<std::ptrdiff_t>(from), head.end(),
              std::back_inserter(whole));
    return whole;
}

}  // namespace

const std::string& ScanResult::disk_path_of(const ScanEntry& entry) const {
    const auto found = disk_paths.find(entry.rel_path);
    return found == disk_paths.end() ? entry.rel_path : found->second;
}

ScanResult scan_local_tree(const std::filesystem::path& root, const LocalFileSystem& files) {
    const auto opened = files.open_root(root);
    if (!opened) {
        ScanResult unread;
        unread.incomplete.push_back("");
        return unread;
    }
    return scan_local_tree(*opened, files);
}

ScanResult scan_local_tree(const OpenDirectory& root, const LocalFileSystem& files) {
    ScanResult top;
    // The root's own entries first; then its folders, each walked on its own by one of a few
    // threads (the walk costs system calls more than anything, and several threads overlap them).
    std::vector<Subtree> subtrees;
    Scanner(files, top, &subtrees).scan_dir(root, "", "");
    std::vector<ScanResult> parts(subtrees.size());
    run_in_parallel(subtrees.size(), kHelperThreads, [&](std::size_t i) {
        const Subtree& subtree = subtrees[i];
        Scanner(files, parts[i])
            .enter_folder(root, subtree.disk_name, subtree.rel_path,
                          subtree.disk_path.empty() ? subtree.rel_path : subtree.disk_path);
    });

    ScanResult result;
    result.entries = spliced(&ScanResult::entries, &Subtree::entries, top, subtrees, parts);
    result.skipped = spliced(&ScanResult::skipped, &Subtree::skipped, top, subtrees, parts);
    result.incomplete =
        spliced(&ScanResult::incomplete, &Subtree::incomplete, top, subtrees, parts);
    result.disk_paths = std::move(top.disk_paths);
    for (auto& part : parts) result.disk_paths.merge(part.disk_paths);
    return result;
}

}  // namespace tirva::sync

#include "tirva/sync/scan/scan.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "paths.hpp"
#include "scan/ignored_names.hpp"
#include "scan/work_queue.hpp"
#include "tirva/common/text.hpp"

namespace tirva::sync {
namespace {

// One listed entry that passed the name filters: its on-disk name and its relative paths.
struct Child {
    std::string disk_name;
    std::string rel_path;
    std::string disk_path;  // empty when the same as rel_path
    bool valid_name = false;
};

// What the walk of one folder found among its own children, and for each folder among them the
// part of its own walk, with how many of this part's results came before it: the child's
// results go right after those, as in a walk that entered every folder as it met it.
struct FolderPart {
    struct Folder;
    ScanResult own;
    std::vector<Folder> folders;
};
struct FolderPart::Folder {
    std::size_t entries = 0;
    std::size_t skipped = 0;
    std::size_t incomplete = 0;
    std::unique_ptr<FolderPart> part;
};

// One folder to walk: its name in its parent's open directory (shared by the parent's folders
// still to walk, and closed after the last of them is opened), and the part its walk fills.
struct FolderTask {
    std::shared_ptr<const OpenDirectory> parent;
    std::string disk_name;
    std::string rel_path;
    std::string disk_path;  // empty when the same as rel_path
    FolderPart* part = nullptr;
};

// Threads besides the caller's that walk folders.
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

// The walk of one folder: appends what it finds among the folder's own children to its part,
// and hands back the folders among them, to be walked as tasks of their own.
class FolderScanner {
  public:
    FolderScanner(const LocalFileSystem& files, FolderPart& part)
        : files_(files), part_(part), result_(part.own) {}

    // Lists the open directory `dir` at `rel` (on disk: `disk_rel`).
    std::vector<FolderTask> scan_dir(const std::shared_ptr<const OpenDirectory>& dir,
                                     const std::string& rel, const std::string& disk_rel) {
        std::vector<FolderTask> folders;
        auto listing = files_.list(*dir);
        if (!listing) {
            skip_unlisted(rel);
            return folders;
        }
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
                scan_child(dir, std::move(child), folders);
            }
        }
        return folders;
    }

    // Opens the folder of `task` and lists it.
    std::vector<FolderTask> enter_folder(FolderTask&& task) {
        // Opened relative to its parent and never through a link, so the walk stays inside
        // the root even when a folder is swapped for a link meanwhile.
        auto folder = files_.open_folder(*task.parent, task.disk_name);
        task.parent.reset();  // the parent is closed once its last folder is open
        if (!folder) {
            skip_unlisted(task.rel_path);
            return {};
        }
        const auto dir = std::make_shared<const OpenDirectory>(std::move(*folder));
        return scan_dir(dir, task.rel_path,
                        task.disk_path.empty() ? task.rel_path : task.disk_path);
    }

  private:
    // The directory at `rel` could not be opened or listed: nothing below it is known.
    void skip_unlisted(const std::string& rel) {
        result_.skipped.push_back(rel.empty() ? "<root>" : rel);
        result_.incomplete.push_back(rel);
    }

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

    void scan_child(const std::shared_ptr<const OpenDirectory>& dir, Child&& child,
                    std::vector<FolderTask>& folders) {
        auto status = files_.status(*dir, child.disk_name);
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
        auto& below =
            part_.folders.emplace_back(FolderPart::Folder{.entries = result_.entries.size(),
                                                          .skipped = result_.skipped.size(),
                                                          .incomplete = result_.incomplete.size(),
                                                          .part = std::make_unique<FolderPart>()});
        folders.push_back({.parent = dir,
                           .disk_name = std::move(child.disk_name),
                           .rel_path = std::move(child.rel_path),
                           .disk_path = std::move(child.disk_path),
                           .part = below.part.get()});
    }

    // Something exists at `rel` that is not taken in: its absence must not count as deleted.
    void skip_unread(const std::string& rel) {
        result_.skipped.push_back(rel);
        result_.incomplete.push_back(rel);
    }

    const LocalFileSystem& files_;
    FolderPart& part_;
    ScanResult& result_;
};

// Every part of the walk below `root`, `root` first.
std::vector<FolderPart*> parts_below(FolderPart& root) {
    std::vector<FolderPart*> parts{&root};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (auto& child : parts[i]->folders) parts.push_back(child.part.get());
    }
    return parts;
}

// One list of every part's results, each child part's spliced in where its folder was met: the
// order of a walk that entered every folder as it met it. `mark` is where a child part goes.
// The parts' own lists are emptied on the way, so their room is given back at once.
template <class T>
std::vector<T> in_walk_order(std::vector<T> ScanResult::*list,
                             std::size_t FolderPart::Folder::*mark, FolderPart& root,
                             const std::vector<FolderPart*>& parts) {
    std::size_t size = 0;
    for (const auto* part : parts) size += (part->own.*list).size();
    std::vector<T> whole;
    whole.reserve(size);
    // A part whose results are being taken: its next child part, and how far its own list is
    // taken.
    struct Step {
        FolderPart* part;
        std::size_t next_child = 0;
        std::size_t taken = 0;
    };
    std::vector<Step> steps{{&root}};
    while (!steps.empty()) {
        Step& step = steps.back();
        auto& own = step.part->own.*list;
        const auto from = own.begin() + static_cast<std::ptrdiff_t>(step.taken);
        if (step.next_child == step.part->folders.size()) {
            std::move(from, own.end(), std::back_inserter(whole));
            own = {};
            steps.pop_back();
            continue;
        }
        const auto& child = step.part->folders[step.next_child++];
        step.taken = child.*mark;
        std::move(from, own.begin() + static_cast<std::ptrdiff_t>(step.taken),
                  std::back_inserter(whole));
        steps.push_back({child.part.get()});  // `step` is not used after this
    }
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
    // Every folder is walked as a task of its own, by one of a few threads (the walk costs system
    // calls more than anything, and several threads overlap them), into a part of its own; the
    // parts are then joined in the order of one walk. The root is the caller's, not shared
    // ownership: the pointer to it owns nothing.
    FolderPart top;
    const std::shared_ptr<const OpenDirectory> root_dir(std::shared_ptr<const OpenDirectory>{},
                                                        &root);
    const auto walk = [&](FolderTask&& task) {
        FolderScanner scanner(files, *task.part);
        if (task.parent) return scanner.enter_folder(std::move(task));
        return scanner.scan_dir(root_dir, "", "");
    };
    WorkQueue<FolderTask, decltype(walk)>(kHelperThreads, walk)
        .run(FolderTask{
            .parent = nullptr, .disk_name = {}, .rel_path = {}, .disk_path = {}, .part = &top});

    const auto parts = parts_below(top);
    ScanResult result;
    result.entries = in_walk_order(&ScanResult::entries, &FolderPart::Folder::entries, top, parts);
    result.skipped = in_walk_order(&ScanResult::skipped, &FolderPart::Folder::skipped, top, parts);
    result.incomplete =
        in_walk_order(&ScanResult::incomplete, &FolderPart::Folder::incomplete, top, parts);
    for (auto* part : parts) result.disk_paths.merge(part->own.disk_paths);
    return result;
}

}  // namespace tirva::sync

/*
 * Reads a path's size and time, and turns a reported path into one relative to the root by
 * comparing whole components, without touching the disk for the latter.
 */
#include "watch/watched_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "tirva/common/text.hpp"

namespace tirva::sync {
namespace {

// The path's components, without empty ones (a trailing '/') and without ".".
std::vector<std::string> components_of(const std::filesystem::path& path) {
    std::vector<std::string> components;
    // The leading "/" counts as a component, so an absolute path does not match a relative root. A
    // ".." is kept and compared as it stands.
    for (const auto& component : path) {
        if (component.empty() || component == ".") continue;
        components.push_back(component.native());
    }
    return components;
}

}  // namespace

PathSnapshot snapshot_path(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return PathState{static_cast<std::uint64_t>(status.st_size),
                     system_time_to_ns(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)};
}

std::optional<std::string> watch_rel_path(const std::filesystem::path& root,
                                          const std::filesystem::path& path) {
    const auto root_components = components_of(root);
    const auto path_components = components_of(path);
    // The size check keeps std::equal from reading past a shorter path. Comparing components keeps
    // /data/sync2 from passing as a path under /data/sync.
    if (path_components.size() < root_components.size() ||
        !std::equal(root_components.begin(), root_components.end(), path_components.begin())) {
        return std::nullopt;
    }
    // With root /data/sync/ and path /data/sync/docs/x.txt, three components are skipped and
    // "docs/x.txt" is left.
    std::string rel;
    for (auto it = path_components.begin() + static_cast<std::ptrdiff_t>(root_components.size());
         it != path_components.end(); ++it) {
        if (!rel.empty()) rel += '/';
        rel += *it;
    }
    rel = common::utf8_lossy(rel);
    std::ranges::replace(rel, '\\', '/');
    return rel;
}

}  // namespace tirva::sync

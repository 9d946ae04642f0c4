/*
 * Compares two settled trees and returns one line of text per broken rule, gathering them all
 * instead of stopping at the first. Paths from both sides are merged before the comparison, so an
 * entry present on one side alone is found too. File contents are compared by label, and the trash
 * only adds a hint to the message about a lost one.
 */
#include "invariants.hpp"

#include <set>

namespace tirva::model {
namespace {

// Being a set, it shows whether a content exists somewhere, not how often or under which name.
std::set<std::string> labels_of(const Tree& tree) {
    std::set<std::string> labels;
    for (const auto& [path, entry] : tree) {
        if (!entry.folder) labels.insert(entry.label);
    }
    return labels;
}

std::string shown(const Tree& tree, const std::string& path) {
    auto found = tree.find(path);
    if (found == tree.end()) return "absent";
    return found->second.folder ? "folder" : found->second.label;
}

// The file system's limit on one name, in bytes.
constexpr std::size_t kNameMax = 255;

// Each part between slashes is measured alone, the last one up to the end of the path. A part of
// 255 bytes passes and one of 256 does not.
bool has_long_name(const std::string& path) {
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end - start > kNameMax) return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

std::vector<std::string> check_settled(const Tree& local, const Tree& remote,
                                       const std::vector<std::string>& kept, const Tree& trash) {
    std::vector<std::string> failures;
    std::set<std::string> paths;
    for (const auto& [path, entry] : local) paths.insert(path);
    for (const auto& [path, entry] : remote) paths.insert(path);
    for (const auto& path : paths) {
        if (shown(local, path) != shown(remote, path)) {
            failures.push_back("sides differ at " + path + ": local " + shown(local, path) +
                               ", server " + shown(remote, path));
        }
    }
    for (const auto& path : paths) {
        if (has_long_name(path)) failures.push_back("a name longer than 255 bytes: " + path);
    }
    const auto on_disk = labels_of(local);
    const auto on_server = labels_of(remote);
    const auto trashed = labels_of(trash);
    for (const auto& label : kept) {
        // Both sides are checked separately, so a label missing from both gives two lines.
        for (const auto& [where, labels] :
             {std::pair{"on disk", &on_disk}, std::pair{"on the server", &on_server}}) {
            if (labels->contains(label)) continue;
            failures.push_back("lost " + label + " " + where +
                               (trashed.contains(label) ? " (it is in the trash)" : ""));
        }
    }
    for (const auto& [side, labels] :
         {std::pair{"disk", &on_disk}, std::pair{"server", &on_server}}) {
        // "?" is the label of a file whose content no write accounts for. Several such files on
        // one side give a single line.
        if (labels->contains("?")) {
            failures.push_back(std::string("a file on the ") + side +
                               " holds a content that no side wrote");
        }
    }
    return failures;
}

}  // namespace tirva::model

#include "invariants.hpp"

#include <set>

namespace tirva::model {
namespace {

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
    const auto on_disk = labels_of(local);
    const auto on_server = labels_of(remote);
    const auto trashed = labels_of(trash);
    for (const auto& label : kept) {
        for (const auto& [where, labels] :
             {std::pair{"on disk", &on_disk}, std::pair{"on the server", &on_server}}) {
            if (labels->contains(label)) continue;
            failures.push_back("lost " + label + " " + where +
                               (trashed.contains(label) ? " (it is in the trash)" : ""));
        }
    }
    for (const auto& [side, labels] :
         {std::pair{"disk", &on_disk}, std::pair{"server", &on_server}}) {
        if (labels->contains("?")) {
            failures.push_back(std::string("a file on the ") + side +
                               " holds a content that no side wrote");
        }
    }
    return failures;
}

}  // namespace tirva::model

#include "operations.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tirva::model {
namespace {

using Kind = Operation::Kind;

// Few names, so that both sides often pick the same one. One is not ASCII.
constexpr std::array<std::string_view, 6> kFileNames = {
    "a.txt", "b.txt", "notes.md", "c.txt", "r\u00e9sum\u00e9.txt", "data.bin"};
constexpr std::array<std::string_view, 4> kFolderNames = {"Docs", "photos", "x", "y"};
constexpr std::size_t kMaxDepth = 3;

template <typename T>
const T& pick(Random& random, const std::vector<T>& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
}

std::string_view pick_name(Random& random, bool folder) {
    if (folder) return kFolderNames[std::uniform_int_distribution<std::size_t>(0, 3)(random)];
    return kFileNames[std::uniform_int_distribution<std::size_t>(0, kFileNames.size() - 1)(random)];
}

std::string join(const std::string& parent, std::string_view name) {
    return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

std::size_t depth_of(const std::string& path) {
    return path.empty() ? 0
                        : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

bool inside(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
}

// Mostly small files; now and then one of a few hundred KiB, rarely one above the size that
// takes an upload session.
std::size_t draw_size(Random& random) {
    const int roll = std::uniform_int_distribution<int>(0, 199)(random);
    if (roll == 0) return 9 * 1024 * 1024;
    if (roll < 12) return std::uniform_int_distribution<std::size_t>(64 * 1024, 400 * 1024)(random);
    return std::uniform_int_distribution<std::size_t>(16, 400)(random);
}

std::vector<std::string> folders_of(const Tree& tree) {
    std::vector<std::string> folders = {""};
    for (const auto& [path, entry] : tree) {
        if (entry.folder) folders.push_back(path);
    }
    return folders;
}

std::vector<std::string> items_of(const Tree& tree, std::optional<bool> folder) {
    std::vector<std::string> items;
    for (const auto& [path, entry] : tree) {
        if (!folder || entry.folder == *folder) items.push_back(path);
    }
    return items;
}

Kind draw_kind(Random& random) {
    // Weights of CreateFile, EditFile, CreateFolder, Rename, Move, Delete.
    std::discrete_distribution<int> kinds({30, 25, 8, 12, 12, 13});
    return static_cast<Kind>(kinds(random));
}

}  // namespace

const char* side_name(Side side) { return side == Side::Local ? "local" : "remote"; }

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string describe(const Operation& operation) {
    std::string text = std::string(side_name(operation.side)) + " ";
    switch (operation.kind) {
        case Kind::CreateFile:
            return text + "create " + operation.path + " (" + std::to_string(operation.size) +
                   " B)";
        case Kind::EditFile:
            return text + "edit " + operation.path + " (" + std::to_string(operation.size) + " B)";
        case Kind::CreateFolder:
            return text + "mkdir " + operation.path;
        case Kind::Rename:
            return text + "rename " + operation.path + " -> " + operation.target;
        case Kind::Move:
            return text + "move " + operation.path + " -> " +
                   (operation.target.empty() ? "(root)" : operation.target) + "/";
        case Kind::Delete:
            return text + "delete " + operation.path;
    }
    return text;
}

std::optional<Operation> draw_operation(Random& random, Side side, const Tree& tree) {
    Operation operation;
    operation.side = side;
    operation.kind = draw_kind(random);
    const auto taken = [&](const std::string& path) { return tree.contains(path); };
    switch (operation.kind) {
        case Kind::CreateFile:
        case Kind::CreateFolder: {
            const bool folder = operation.kind == Kind::CreateFolder;
            const std::string parent = pick(random, folders_of(tree));
            if (folder && depth_of(parent) >= kMaxDepth) return std::nullopt;
            operation.path = join(parent, pick_name(random, folder));
            if (taken(operation.path)) return std::nullopt;
            if (!folder) operation.size = draw_size(random);
            return operation;
        }
        case Kind::EditFile: {
            const auto files = items_of(tree, false);
            if (files.empty()) return std::nullopt;
            operation.path = pick(random, files);
            operation.size = draw_size(random);
            return operation;
        }
        case Kind::Rename: {
            const auto items = items_of(tree, std::nullopt);
            if (items.empty()) return std::nullopt;
            operation.path = pick(random, items);
            operation.target = pick_name(random, tree.at(operation.path).folder);
            if (taken(join(parent_of(operation.path), operation.target))) return std::nullopt;
            return operation;
        }
        case Kind::Move: {
            const auto items = items_of(tree, std::nullopt);
            if (items.empty()) return std::nullopt;
            operation.path = pick(random, items);
            operation.target = pick(random, folders_of(tree));
            if (operation.target == parent_of(operation.path)) return std::nullopt;
            if (inside(operation.target, operation.path)) return std::nullopt;
            if (taken(join(operation.target, name_of(operation.path)))) return std::nullopt;
            return operation;
        }
        case Kind::Delete: {
            const auto items = items_of(tree, std::nullopt);
            if (items.empty()) return std::nullopt;
            operation.path = pick(random, items);
            return operation;
        }
    }
    return std::nullopt;
}

}  // namespace tirva::model

/*
 * Draws random operations from a snapshot of a side's tree and returns them as descriptions,
 * without carrying them out. Paths are relative, with '/' between names and the empty string for
 * the root. The drawing functions choose an existing item or a name from small fixed pools, then
 * check the choice against the tree; one that does not fit gives an empty result instead of a
 * second try. They share the caller's random generator, so adding, dropping or reordering a draw
 * changes what a seed produces from there on.
 */
#include "operations.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tirva::model {
namespace {

using Kind = Operation::Kind;

// Few names, so that both sides often pick the same one. One is not ASCII, and a few are long
// names of multibyte characters close to the file system's limit of 255 bytes, which leave no
// room for a conflict copy's suffix.
constexpr std::array<std::string_view, 6> kFileNames = {
    "a.txt", "b.txt", "notes.md", "c.txt", "r\u00e9sum\u00e9.txt", "data.bin"};
constexpr std::array<std::string_view, 4> kFolderNames = {"Docs", "photos", "x", "y"};
// Bounds the parent of a new folder, so a created folder lies at depth 3 at most and a file in it
// at depth 4. Moves do not check it, so a moved subtree can reach deeper.
constexpr std::size_t kMaxDepth = 3;

// A long name: `unit` `count` times, then `ending`.
struct LongName {
    std::string_view unit;
    std::size_t count;
    std::string_view ending;
};
// The limit counts UTF-8 bytes, not characters: 121 units of 2 bytes plus 4 for the ending make
// 246, and 27 units of 9 bytes plus 4 make 247.
constexpr std::array<LongName, 2> kLongFileNames = {
    LongName{"\u00e9", 121, ".log"},                    // 246 bytes
    LongName{"\u65e5\u672c\u8a9e", 27, ".txt"}};        // 247 bytes
constexpr LongName kLongFolderName{"\u00e9", 125, ""};  // 250 bytes

std::string spelled(const LongName& name) {
    std::string text;
    for (std::size_t i = 0; i < name.count; ++i) text += name.unit;
    return text + std::string(name.ending);
}

// `items` must not be empty, or size() - 1 wraps around and the index runs past the end. The
// result refers into `items`, so callers that pass a temporary copy the element in the same
// expression.
template <typename T>
const T& pick(Random& random, const std::vector<T>& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random)];
}

std::string pick_name(Random& random, bool folder) {
    if (folder) {
        // The upper bound is inclusive: of the indices 0 to 4, the last one stands for the long
        // name.
        const auto index =
            std::uniform_int_distribution<std::size_t>(0, kFolderNames.size())(random);
        return index < kFolderNames.size() ? std::string(kFolderNames[index])
                                           : spelled(kLongFolderName);
    }
    // One range over both pools: 0 to 5 are the short names, and 6 and 7 become indices 0 and 1 of
    // the long ones.
    const auto index = std::uniform_int_distribution<std::size_t>(
        0, kFileNames.size() + kLongFileNames.size() - 1)(random);
    return index < kFileNames.size() ? std::string(kFileNames[index])
                                     : spelled(kLongFileNames[index - kFileNames.size()]);
}

std::string join(const std::string& parent, std::string_view name) {
    return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

// The root has depth 0, "Docs" 1 and "Docs/x" 2.
std::size_t depth_of(const std::string& path) {
    return path.empty() ? 0
                        : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// The added slash keeps "Docs2" from counting as inside "Docs". An empty `folder` matches only the
// root itself, not what lies below it.
bool inside(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
}

// Mostly small files; now and then one of a few hundred KiB, rarely one above the size that
// takes an upload session.
std::size_t draw_size(Random& random) {
    // Of 200 rolls, one gives 9 MiB, eleven give 64 to 400 KiB and the other 188 give 16 to 400
    // bytes.
    const int roll = std::uniform_int_distribution<int>(0, 199)(random);
    if (roll == 0) return 9 * 1024 * 1024;
    if (roll < 12) return std::uniform_int_distribution<std::size_t>(64 * 1024, 400 * 1024)(random);
    return std::uniform_int_distribution<std::size_t>(16, 400)(random);
}

// The root is in the list even for an empty tree, so pick() can be used on the result without a
// check.
std::vector<std::string> folders_of(const Tree& tree) {
    std::vector<std::string> folders = {""};
    for (const auto& [path, entry] : tree) {
        if (entry.folder) folders.push_back(path);
    }
    return folders;
}

// With no value in `folder` both files and folders are taken; otherwise only the kind asked for.
std::vector<std::string> items_of(const Tree& tree, std::optional<bool> folder) {
    std::vector<std::string> items;
    for (const auto& [path, entry] : tree) {
        if (!folder || entry.folder == *folder) items.push_back(path);
    }
    return items;
}

Kind draw_kind(Random& random, Side side) {
    // Weights of CreateFile, EditFile, CreateFolder, Rename, Move, Delete, Append.
    std::discrete_distribution<int> kinds({30, 25, 8, 12, 12, 13, side == Side::Local ? 6.0 : 0.0});
    // The distribution returns the index of a weight, so the weights must stand in the order of
    // the enum's values. They add up to 106 on the local side and 100 on the remote one, where
    // Append has weight 0 and is not drawn.
    return static_cast<Kind>(kinds(random));
}

// A small file's size: one that takes a simple upload.
std::size_t draw_small_size(Random& random) {
    return std::uniform_int_distribution<std::size_t>(16, 2000)(random);
}

}  // namespace

const char* side_name(Side side) { return side == Side::Local ? "local" : "remote"; }

// For a path without a slash this is the whole path and parent_of() is empty, so joining the two
// gives the path back in either case.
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
            // An empty target is the root, which would otherwise print as a bare slash.
            return text + "move " + operation.path + " -> " +
                   (operation.target.empty() ? "(root)" : operation.target) + "/";
        case Kind::Delete:
            return text + "delete " + operation.path;
        case Kind::Append:
            return text + "append " + operation.path + " (+" + std::to_string(operation.size) +
                   " B)";
    }
    return text;
}

std::optional<Operation> draw_operation(Random& random, Side side, const Tree& tree) {
    Operation operation;
    operation.side = side;
    operation.kind = draw_kind(random, side);
    const auto taken = [&](const std::string& path) { return tree.contains(path); };
    switch (operation.kind) {
        case Kind::CreateFile:
        case Kind::CreateFolder: {
            const bool folder = operation.kind == Kind::CreateFolder;
            const std::string parent = pick(random, folders_of(tree));
            // Only folders are held to the depth limit; a file may still go into a folder at depth
            // 3.
            if (folder && depth_of(parent) >= kMaxDepth) return std::nullopt;
            operation.path = join(parent, pick_name(random, folder));
            if (taken(operation.path)) return std::nullopt;
            if (!folder) operation.size = draw_size(random);
            return operation;
        }
        case Kind::EditFile:
        case Kind::Append: {
            const auto files = items_of(tree, false);
            if (files.empty()) return std::nullopt;
            operation.path = pick(random, files);
            operation.size =
                operation.kind == Kind::Append ? draw_small_size(random) : draw_size(random);
            return operation;
        }
        case Kind::Rename: {
            const auto items = items_of(tree, std::nullopt);
            if (items.empty()) return std::nullopt;
            operation.path = pick(random, items);
            // The target of a rename is a bare name, while that of a move is a folder's path. The
            // name comes from the pool of the item's own kind. Drawing the name it already has
            // counts as taken, so no rename to itself comes out.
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
            // A folder cannot move into itself or below itself: "Docs" to "Docs/x" is dropped
            // here.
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

// Gives the items in the order they must be created, a folder before what it holds. The result is
// empty when the first name is taken on either side.
std::vector<TwinItem> draw_twin(Random& random, const std::string& parent, const Tree& local,
                                const Tree& remote) {
    const auto free = [&](const std::string& path) {
        return !local.contains(path) && !remote.contains(path);
    };
    // At the depth limit the && skips the second draw, and the item is a file.
    const bool folder = depth_of(parent) < kMaxDepth && std::bernoulli_distribution(0.4)(random);
    std::vector<TwinItem> items;
    items.push_back({join(parent, pick_name(random, folder)), folder, 0});
    if (!free(items.back().path)) return {};
    if (!folder) {
        items.back().size = draw_size(random);
        return items;
    }
    // A new folder holds nothing on either side, so every name below it is free.
    std::string deepest = items.back().path;
    // Half of the folders that may still nest get a subfolder and a file beside it. "Docs" could
    // yield Docs, Docs/x, Docs/a.txt and then Docs/x/b.txt. The pools of folder and file names
    // have no name in common, so the two siblings cannot clash.
    if (depth_of(deepest) < kMaxDepth && std::bernoulli_distribution(0.5)(random)) {
        items.push_back({join(deepest, pick_name(random, true)), true, 0});
        items.push_back({join(deepest, pick_name(random, false)), false, draw_size(random)});
        // items[1] is the subfolder. The last file goes into it, since beside items[2] it could
        // draw the same name.
        deepest = items[1].path;
    }
    items.push_back({join(deepest, pick_name(random, false)), false, draw_size(random)});
    return items;
}

// Edits an existing file half of the time and otherwise creates one; without files it always tries
// to create. The result is empty only when the new file's path is taken.
std::optional<Operation> draw_write(Random& random, Side side, const Tree& tree) {
    Operation operation;
    operation.side = side;
    operation.size = draw_small_size(random);
    const auto files = items_of(tree, false);
    if (!files.empty() && std::bernoulli_distribution(0.5)(random)) {
        operation.kind = Kind::EditFile;
        operation.path = pick(random, files);
        return operation;
    }
    operation.kind = Kind::CreateFile;
    operation.path = join(pick(random, folders_of(tree)), pick_name(random, false));
    if (tree.contains(operation.path)) return std::nullopt;
    return operation;
}

// True when the operation acts on the item itself or on a folder above it. Deleting "Docs" touches
// "Docs/a.txt", but editing "Docs/a.txt" does not touch "Docs". The operation's target is not
// looked at.
bool touches(const Operation& operation, const std::string& path) {
    return inside(path, operation.path);
}

}  // namespace tirva::model

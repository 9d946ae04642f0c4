// What the model's two sides do to their trees: the user on the sync root's disk, and another
// client of the same drive on the server. Operations are drawn at random from the side's tree
// as it stands, so that each one can be carried out there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tirva::model {

enum class Side { Local, Remote };

const char* side_name(Side side);

// One item of a side's tree. A file carries the label of the write it holds ("?" for a
// content that no side wrote).
struct Entry {
    static Entry folder_entry() { return {true, {}}; }
    static Entry file(std::string label) { return {false, std::move(label)}; }

    bool folder = false;
    std::string label;
    bool operator==(const Entry&) const = default;
};

// A side's tree by path relative to the root, '/' as separator.
using Tree = std::map<std::string, Entry>;

struct Operation {
    // Append: the file grows by a new line and filler, like a log; the user's disk only.
    enum class Kind { CreateFile, EditFile, CreateFolder, Rename, Move, Delete, Append };
    Side side = Side::Local;
    Kind kind = Kind::CreateFile;
    std::string path;      // the item acted on, or the one created
    std::string target;    // Rename: the new name; Move: the new parent ("" for the root)
    std::size_t size = 0;  // CreateFile, EditFile: bytes to write; Append: bytes to add
};

// One item that both sides create alike, a folder or a file of the same content.
struct TwinItem {
    std::string path;
    bool folder = false;
    std::size_t size = 0;  // a file's bytes
};

// For the replay log: "local rename Docs/a.txt -> b.txt".
std::string describe(const Operation& operation);

using Random = std::mt19937_64;

// An operation that `side` can carry out on `tree`; nullopt when the draw found none.
std::optional<Operation> draw_operation(Random& random, Side side, const Tree& tree);

// What both sides create alike below `parent`: a file, or a folder holding a file and now and
// then a subfolder with a file of its own, parents first. Every path is free on both sides.
std::vector<TwinItem> draw_twin(Random& random, const std::string& parent, const Tree& local,
                                const Tree& remote);

// A new or rewritten small file on `side`, which takes a simple upload.
std::optional<Operation> draw_write(Random& random, Side side, const Tree& tree);

// Whether the operation acts on the item at `path` or on a folder above it.
bool touches(const Operation& operation, const std::string& path);

// The last component of a path, and everything before it ("" at the root).
std::string name_of(const std::string& path);
std::string parent_of(const std::string& path);

}  // namespace tirva::model

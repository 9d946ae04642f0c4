// DriveModel::save and DriveModel::load: the drive's metadata as one JSON file, so that the
// local drive server keeps its drive, its change feed and its device tokens across restarts.
#include <fmt/format.h>

#include <algorithm>

#include "json_records.hpp"
#include "node_names.hpp"
#include "tirva/common/atomic_file.hpp"
#include "tirva/common/file_io.hpp"
#include "tirva/common/try.hpp"
#include "tirva/fakedrive/drive_model.hpp"

namespace tirva::fakedrive {
namespace fs = std::filesystem;
namespace {

using common::Json;
using common::JsonError;
using common::JsonResult;
using common::OrderedJson;

// `load` accepts exactly this number, so a change to the saved format that older code would
// misread needs a new one.
constexpr std::uint64_t kStateVersion = 1;
// Far above the save of any drive the tests and benchmarks make.
constexpr std::uint64_t kMaxStateBytes = std::uint64_t{4} << 30;

// Returning `std::unexpected` rather than a full result lets functions with different value types
// use it in a plain return.
std::unexpected<JsonError> invalid(std::string message) {
    return std::unexpected(JsonError{std::move(message)});
}

// Takes lowercase digits only, so one hash has one spelling. Hashes from the state file must pass
// here before they are used to build a path.
bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The nodes of a saved drive with the children of each folder by name ("" for the root).
struct Tree {
    // Keyed by node id.
    std::map<std::string, Node> nodes;
    // Parent id, then child name, then child id. For example, children[""]["docs"] is the id of
    // the folder "docs" in the root.
    std::map<std::string, std::map<std::string, std::string>> children;
};

// Decodes the nodes and checks that they form one tree whose files have their content in
// `blobs`: unique non-empty ids, valid names, unique among their siblings, parents that are
// folders, no cycle.
[[nodiscard]] JsonResult<Tree> decode_tree(const Json& list, const BlobStore& blobs) {
    Tree tree;
    for (const Json& item : *TIRVA_TRY(common::as_array(list))) {
        auto node = TIRVA_TRY(node_from_json(item));
        if (node.id.empty()) return invalid("a node has an empty id");  // "" keys the root
        std::string what = "node " + node.id;
        // A value here is the complaint about the name; empty means that the name is valid.
        if (auto bad = check_name(node.name)) return invalid(what + ": " + bad->message);
        if (node.kind == NodeKind::File) {
            // The form is checked before the hash goes to `path_of`, so arbitrary text from the
            // file never becomes a path.
            if (!node.content_hash || !is_sha256_hex(*node.content_hash)) {
                return invalid(what + ": a file needs a SHA-256 contentHash");
            }
            // With the error code overload, a path that cannot be examined counts as missing
            // content instead of throwing.
            std::error_code error;
            if (!fs::is_regular_file(blobs.path_of(*node.content_hash), error)) {
                return invalid(what + ": its content is missing: no file " +
                               blobs.path_of(*node.content_hash).string());
            }
        }
        // Creates the entry on first use, even if the parent has not been read yet, so nodes may
        // be listed in any order. Whether the parent exists is checked in the second pass.
        auto& siblings = tree.children[node.parent_id.value_or("")];
        if (!siblings.emplace(node.name, node.id).second) {
            return invalid(what + ": name " + node.name + " is taken by a sibling");
        }
        // Copied so that the map's key does not depend on a node that is being moved from in the
        // same call.
        std::string id = node.id;
        if (!tree.nodes.emplace(id, std::move(node)).second) return invalid(what + " repeats");
    }
    // A second pass, because parents can be looked up only when all nodes are in the map. Each
    // node is followed up to the root.
    for (const auto& [id, node] : tree.nodes) {
        std::size_t depth = 0;
        // `at` cannot throw: the body has just found this parent, or has returned.
        for (auto parent = node.parent_id; parent; parent = tree.nodes.at(*parent).parent_id) {
            auto found = tree.nodes.find(*parent);
            if (found == tree.nodes.end() || found->second.kind != NodeKind::Folder) {
                return invalid("node " + id + ": parent " + *parent + " is not a folder");
            }
            // A path without repetition has no more steps than there are nodes, so with 3 nodes a
            // fourth step proves a cycle. Without this bound, a cycle would keep the loop running
            // forever.
            if (++depth > tree.nodes.size()) return invalid("node " + id + " is its own ancestor");
        }
    }
    return tree;
}

// A saved drive apart from its devices, decoded and checked.
struct SavedDrive {
    std::uint64_t last_seq = 0;
    // Changes up to and including this number are not in the feed.
    std::uint64_t horizon = 0;
    Tree tree;
    std::deque<Change> feed;
};

// Decodes the change feed: sequence numbers ascending, above `horizon`, up to `last_seq`.
[[nodiscard]] JsonResult<std::deque<Change>> decode_feed(const Json& list, std::uint64_t horizon,
                                                         std::uint64_t last_seq) {
    std::deque<Change> feed;
    // Starting at the horizon lets one comparison cover the first change too. With horizon 10 and
    // lastSeq 13, the feed 11, 13 passes, since gaps are allowed; 11, 11 and 11, 14 are refused.
    std::uint64_t previous = horizon;
    for (const Json& item : *TIRVA_TRY(common::as_array(list))) {
        auto change = TIRVA_TRY(change_from_json(item));
        if (change.seq <= previous || change.seq > last_seq) {
            return invalid(fmt::format("change {} is out of order or beyond lastSeq", change.seq));
        }
        previous = change.seq;
        feed.push_back(std::move(change));
    }
    return feed;
}

}  // namespace

// Copies the state into JSON under the lock, then formats and writes it after release, so other
// calls do not wait for the disk. The children index is not saved, because `load` rebuilds it from
// the nodes.
std::expected<void, std::string> DriveModel::save(const fs::path& file) const {
    OrderedJson state{{"version", kStateVersion}};
    {
        // One lock spans all the members, so the nodes, the feed and `lastSeq` belong to the same
        // moment.
        common::Lock lock(mutex_);
        state["lastSeq"] = last_seq_;
        state["horizon"] = horizon_;
        // The reference is used only until the next key is added, since growing the object may
        // move its members; the feed and the devices follow the same order.
        OrderedJson& nodes = state["nodes"] = OrderedJson::array();
        for (const auto& [id, node] : nodes_) nodes.push_back(node_json(node));
        OrderedJson& feed = state["feed"] = OrderedJson::array();
        for (const auto& change : feed_) feed.push_back(change_json(change));
        OrderedJson& devices = state["devices"] = OrderedJson::array();
        for (const auto& [token_hash, device] : devices_) {
            devices.push_back(OrderedJson{{"tokenHash", token_hash},
                                          {"deviceId", device.device_id},
                                          {"email", device.email},
                                          {"name", device.name},
                                          {"platform", device.platform}});
        }
    }
    auto written = common::write_file_atomically(file, dump(state));
    if (!written) return std::unexpected("cannot save the drive: " + written.error());
    return {};
}

// Decodes and checks everything into locals before touching a member, so a failed load leaves the
// drive as it was. The blob store must already hold the files' content, because `decode_tree`
// looks for it.
std::expected<void, std::string> DriveModel::load(const fs::path& file) {
    auto text = common::read_whole_file(file, kMaxStateBytes);
    if (!text) return std::unexpected("cannot load the drive: " + text.error().message);

    // Filled by `decode` beside its result, and used only if that succeeds.
    std::map<std::string, Device> devices;
    // A lambda, so that TIRVA_TRY can leave it with a JsonError, which is turned into this
    // function's string error in one place below.
    auto decode = [&]() -> JsonResult<SavedDrive> {
        auto state = TIRVA_TRY(common::parse_json_strict(*text));
        TIRVA_TRY(common::as_object(state));
        // Checked before the other members, so a file of another version is reported as such and
        // not by some missing member.
        if (TIRVA_TRY(common::required_u64(state, "version")) != kStateVersion) {
            return invalid(fmt::format("version is not {}", kStateVersion));
        }
        SavedDrive saved;
        saved.last_seq = TIRVA_TRY(common::required_u64(state, "lastSeq"));
        if (saved.last_seq > kLastSeq) {
            return invalid(
                fmt::format("lastSeq {} leaves no room for another change", saved.last_seq));
        }
        saved.horizon = TIRVA_TRY(common::required_u64(state, "horizon"));
        // Equality is allowed and means that the feed must be empty.
        if (saved.horizon > saved.last_seq) return invalid("horizon is beyond lastSeq");
        const Json& nodes = *TIRVA_TRY(common::required_member(state, "nodes"));
        saved.tree = TIRVA_TRY(decode_tree(nodes, blobs_));
        const Json& feed = *TIRVA_TRY(common::required_member(state, "feed"));
        // Needs the horizon and `lastSeq` already checked, as they are the bounds for each change.
        saved.feed = TIRVA_TRY(decode_feed(feed, saved.horizon, saved.last_seq));
        const Json& device_list = *TIRVA_TRY(common::required_member(state, "devices"));
        for (const Json& item : *TIRVA_TRY(common::as_array(device_list))) {
            TIRVA_TRY(common::as_object(item));
            auto token_hash = TIRVA_TRY(common::required_string(item, "tokenHash"));
            Device device;
            device.device_id = TIRVA_TRY(common::required_string(item, "deviceId"));
            device.email = TIRVA_TRY(common::required_string(item, "email"));
            device.name = TIRVA_TRY(common::required_string(item, "name"));
            device.platform = TIRVA_TRY(common::required_string(item, "platform"));
            // The form is tested first, so a malformed hash never enters the map; `emplace` then
            // fails on a repeated one.
            if (!is_sha256_hex(token_hash) || !devices.emplace(token_hash, device).second) {
                return invalid("device " + device.device_id + ": tokenHash is invalid or repeats");
            }
        }
        return saved;
    };
    auto saved = decode();
    if (!saved) {
        return std::unexpected("cannot load the drive from " + file.string() + ": " +
                               saved.error().message);
    }
    // Taken only now, after the slow reading and checking. All members change under it together,
    // so no other holder of the lock sees new nodes with an old feed.
    common::Lock lock(mutex_);
    last_seq_ = saved->last_seq;
    horizon_ = saved->horizon;
    nodes_ = std::move(saved->tree.nodes);
    children_ = std::move(saved->tree.children);
    feed_ = std::move(saved->feed);
    devices_ = std::move(devices);
    return {};
}

}  // namespace tirva::fakedrive

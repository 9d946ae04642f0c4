// The JSON forms of the journal's ops: a journaled upload (what is needed to run it again, and
// the server's answer) and the intent of a move made in two steps. Written compact with a fixed key
// order and null for absent values; read strictly (one object, any key order, unknown keys skipped,
// repeated keys and trailing text refused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tirva/common/json.hpp"

namespace tirva::sync {

// The kinds of the ops the engine journals.
inline constexpr std::string_view kUploadOpKind = "upload";
inline constexpr std::string_view kMoveOpKind = "move";

struct UploadOpPayload {
    std::string rel_path;
    std::string name;                          // last component of rel_path
    std::optional<std::string> parent_id;      // server id of the parent folder
    std::optional<std::string> node_id;        // the node whose content is replaced
    std::optional<std::string> if_match_etag;  // the ETag the replaced node must still carry

    bool operator==(const UploadOpPayload&) const = default;
};

struct UploadOpResult {
    std::string rel_path;
    std::string remote_id;
    std::string name;
    std::optional<std::string> parent_id;
    std::optional<std::string> content_hash;
    std::string etag;
    // The size of the content the server accepted; absent in results recorded without it.
    std::optional<std::uint64_t> size_bytes;

    bool operator==(const UploadOpResult&) const = default;
};

// Where an item that goes through a temporary name of ours is meant to end, recorded before its
// first step and removed once it has settled, so that an interrupted move is finished or undone
// before the next round plans, and the temporary name never becomes the item's name. Parents
// are item ids, absent for the root.
struct MoveIntent {
    enum class Side { Local, Server };
    Side side = Side::Local;
    std::string temp_name;
    std::optional<std::string> from_parent;  // the place it leaves
    std::string from_name;
    std::optional<std::string> to_parent;  // the place it is meant to take
    std::optional<std::string> to_name;    // absent: it is to be deleted from where it is

    bool operator==(const MoveIntent&) const = default;
};

std::string serialize_upload_op_payload(const UploadOpPayload& payload);
std::string serialize_upload_op_result(const UploadOpResult& result);

// "side" is "local" or "server".
std::string serialize_move_intent(const MoveIntent& intent);

[[nodiscard]] common::JsonResult<UploadOpPayload> parse_upload_op_payload(std::string_view text);
[[nodiscard]] common::JsonResult<UploadOpResult> parse_upload_op_result(std::string_view text);
[[nodiscard]] common::JsonResult<MoveIntent> parse_move_intent(std::string_view text);

}  // namespace tirva::sync

/*
 * Converts drive records to JSON and reads nodes and changes back. add_node_fields and
 * node_fields_from_json handle the members that both records share, so a member renamed in one
 * must be renamed in the other or saved records stop loading. The page and upload writers build on
 * node_json and change_json, which gives a record the same form wherever it appears. The readers
 * stop at the first bad member and pass its error on.
 */
#include "json_records.hpp"

#include <fmt/format.h>

#include "tirva/common/try.hpp"

namespace tirva::fakedrive {
namespace {

using common::OrderedJson;

// An absent value is written as null, so the key is still present in the output.
OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// node_fields_from_json accepts exactly these two words. A further NodeKind would come out as
// "folder" unless both places learn it.
const char* kind_text(NodeKind kind) { return kind == NodeKind::File ? "file" : "folder"; }

// The members that a node and a change of the feed share.
void add_node_fields(OrderedJson& body, const Node& node) {
    body["id"] = node.id;
    body["parentId"] = optional_text(node.parent_id);
    body["kind"] = kind_text(node.kind);
    body["name"] = node.name;
    body["mimeType"] = optional_text(node.mime_type);
    body["sizeBytes"] = node.size_bytes;
    body["contentHash"] = optional_text(node.content_hash);
    body["etag"] = node.etag;
}

// Reads a member that must be the text `first` or `second`; true for `first`.
[[nodiscard]] common::JsonResult<bool> is_first_of(const common::Json& body, std::string_view key,
                                                   std::string_view first,
                                                   std::string_view second) {
    auto text = TIRVA_TRY(common::required_string(body, key));
    // A third value is an error rather than a plain false, so callers can map false to the second
    // choice. A kind of "link" gives "kind is neither file nor folder".
    if (text != first && text != second) {
        return std::unexpected(
            common::JsonError{fmt::format("{} is neither {} nor {}", key, first, second)});
    }
    return text == first;
}

// Reads the members written by add_node_fields.
[[nodiscard]] common::JsonResult<Node> node_fields_from_json(const common::Json& value) {
    const auto& body = *TIRVA_TRY(common::as_object(value));
    Node node;
    node.id = TIRVA_TRY(common::required_string(body, "id"));
    node.parent_id = TIRVA_TRY(common::optional_string(body, "parentId"));
    bool file = TIRVA_TRY(is_first_of(body, "kind", "file", "folder"));
    node.kind = file ? NodeKind::File : NodeKind::Folder;
    node.name = TIRVA_TRY(common::required_string(body, "name"));
    node.mime_type = TIRVA_TRY(common::optional_string(body, "mimeType"));
    node.size_bytes = TIRVA_TRY(common::required_u64(body, "sizeBytes"));
    node.content_hash = TIRVA_TRY(common::optional_string(body, "contentHash"));
    node.etag = TIRVA_TRY(common::required_string(body, "etag"));
    return node;
}

}  // namespace

OrderedJson node_json(const Node& node) {
    OrderedJson body = OrderedJson::object();
    add_node_fields(body, node);
    body["updatedAt"] = node.updated_at;
    return body;
}

OrderedJson change_json(const Change& change) {
    OrderedJson body{{"seq", change.seq},
                     {"op", change.op == ChangeOp::Upsert ? "upsert" : "delete"}};
    // These follow seq and op, since the ordered object keeps insertion order. The node's
    // updatedAt is not among them, so change_from_json leaves updated_at unset.
    add_node_fields(body, change.node);
    body["path"] = change.path;
    body["oldPath"] = optional_text(change.old_path);
    return body;
}

OrderedJson device_token_json(const DeviceToken& token) {
    return OrderedJson{{"deviceId", token.device_id},
                       {"token", token.token},
                       {"expiresAt", token.expires_at},
                       {"organizationId", token.organization_id},
                       {"organizationName", token.organization_name}};
}

OrderedJson snapshot_json(const SnapshotPage& page) {
    OrderedJson items = OrderedJson::array();
    for (const auto& node : page.items) items.push_back(node_json(node));
    OrderedJson body{{"items", std::move(items)}};
    // Left out when there is no token, unlike the members that go through optional_text and become
    // null.
    if (page.next_page_token) body["nextPageToken"] = *page.next_page_token;
    body["cursor"] = page.cursor;
    return body;
}

OrderedJson changes_json(const ChangesPage& page) {
    OrderedJson changes = OrderedJson::array();
    for (const auto& change : page.changes) changes.push_back(change_json(change));
    return OrderedJson{{"changes", std::move(changes)},
                       {"nextCursor", page.next_cursor},
                       {"hasMore", page.has_more},
                       {"latest", page.latest}};
}

OrderedJson upload_json(const UploadResult& result) {
    // Tells only that a node was replaced, not which one or what it held.
    return OrderedJson{{"node", node_json(result.node)},
                       {"overwritten", result.replaced.has_value()}};
}

common::JsonResult<Node> node_from_json(const common::Json& value) {
    auto node = TIRVA_TRY(node_fields_from_json(value));
    // node_fields_from_json has already put value through as_object, so it has to stay ahead of
    // this direct read.
    node.updated_at = TIRVA_TRY(common::required_string(value, "updatedAt"));
    return node;
}

common::JsonResult<Change> change_from_json(const common::Json& value) {
    Change change;
    change.node = TIRVA_TRY(node_fields_from_json(value));
    change.seq = TIRVA_TRY(common::required_u64(value, "seq"));
    bool upsert = TIRVA_TRY(is_first_of(value, "op", "upsert", "delete"));
    change.op = upsert ? ChangeOp::Upsert : ChangeOp::Delete;
    change.path = TIRVA_TRY(common::required_string(value, "path"));
    change.old_path = TIRVA_TRY(common::optional_string(value, "oldPath"));
    return change;
}

std::string dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tirva::fakedrive

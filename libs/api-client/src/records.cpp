/*
 * Turns parsed JSON into the typed records of the API and maps two enums to their wire text. A
 * record decoder wraps the value in a MemberReader, fills a default-made record member by member,
 * and hands it to finish, which returns either the record or the first error. Nested records and
 * lists pass another decoder as a function pointer, so an inner failure travels outward through
 * the enclosing reader. Because reads after a failure yield placeholder values, a record is
 * meaningful only once finish has accepted it.
 */
#include "tirva/api/records.hpp"

#include <utility>

#include "tirva/common/try.hpp"

namespace tirva::api {
namespace {

using common::Json;
using common::JsonError;
using common::JsonResult;

// Reads the members of one JSON object and keeps the first failure, so that a record decoder
// reads like the record's field list.
class MemberReader {
  public:
    // A value that is not an object leaves object_ null with the error set, so the reads that
    // follow are skipped and finish reports this error. The reader borrows the value, which must
    // outlive it.
    explicit MemberReader(const Json& value) {
        auto object = common::as_object(value);
        if (object) {
            object_ = *object;
        } else {
            error_ = object.error();
        }
    }

    // The pattern of the simple readers: with object_ set, the common helper does the lookup and
    // type check and take unwraps its result; with object_ null, nothing is looked up.
    std::string required_string(std::string_view key) {
        return take(object_ ? common::required_string(*object_, key) : skipped<std::string>());
    }
    std::optional<std::string> optional_string(std::string_view key) {
        return take(object_ ? common::optional_string(*object_, key)
                            : skipped<std::optional<std::string>>());
    }
    // After an earlier failure this returns a default string rather than the fallback, which does
    // no harm because finish then discards the record.
    std::string string_or(std::string_view key, std::string fallback) {
        return take(object_ ? common::string_or(*object_, key, std::move(fallback))
                            : skipped<std::string>());
    }
    bool required_bool(std::string_view key) {
        return take(object_ ? common::required_bool(*object_, key) : skipped<bool>());
    }
    bool bool_or(std::string_view key, bool fallback) {
        return take(object_ ? common::bool_or(*object_, key, fallback) : skipped<bool>());
    }
    std::uint64_t required_u64(std::string_view key) {
        return take(object_ ? common::required_u64(*object_, key) : skipped<std::uint64_t>());
    }
    std::optional<std::uint64_t> optional_u64(std::string_view key) {
        return take(object_ ? common::optional_u64(*object_, key)
                            : skipped<std::optional<std::uint64_t>>());
    }

    // A required member decoded by `decode`.
    template <typename T>
    T required(std::string_view key, DecodeResult<T> (*decode)(const Json&)) {
        // Must come before take_member, which dereferences object_ without checking it.
        if (!object_) return T{};
        auto member = take_member(key);
        // A null member means take_member has already recorded the error. Otherwise take records
        // whatever error decode returns, so a nested record's failure becomes this reader's
        // failure.
        return member ? take(decode(*member)) : T{};
    }

    // A required list whose elements are decoded by `decode`.
    template <typename T, typename Element>
    std::vector<T> required_list(std::string_view key, Element (*decode)(const Json&)) {
        // T appears only in the return type, so callers have to name it, as in
        // required_list<NodeDto>; Element is deduced from the decoder.
        std::vector<T> items;
        if (!object_) return items;
        const Json* member = take_member(key);
        if (!member) return items;
        auto array = common::as_array(*member);
        if (!array) {
            fail(array.error());
            return items;
        }
        // The result holds a pointer to the array, hence the double dereference. An empty array
        // runs no iterations and counts as success.
        for (const Json& element : **array) {
            auto item = decode(element);
            if (!item) {
                // One bad element fails the whole record. If the third of five is rejected, items
                // holds two, the last two are never decoded, and finish drops the partial list.
                fail(item.error());
                return items;
            }
            items.push_back(std::move(*item));
        }
        return items;
    }

    template <typename T>
    DecodeResult<T> finish(T record) {
        // Has to be the last call on the reader: it is the only place where a recorded error
        // reaches the caller.
        if (error_) return std::unexpected(*error_);
        return record;
    }

  private:
    template <typename T>
    JsonResult<T> skipped() {
        // Wrapped as a success so that take passes it through without recording a second error
        // over the real one.
        return T{};
    }

    template <typename T>
    T take(JsonResult<T> result) {
        if (result) return std::move(*result);
        fail(result.error());
        return T{};
    }

    // Returns a pointer into the parsed document, not a copy, or null once the failure has been
    // recorded.
    const Json* take_member(std::string_view key) {
        auto member = common::required_member(*object_, key);
        if (member) return *member;
        fail(member.error());
        return nullptr;
    }

    void fail(JsonError error) {
        if (!error_) error_ = std::move(error);
        object_ = nullptr;  // stop reading after the first failure
    }

    // Doubles as the state flag: null means that reading has stopped, either because the value was
    // no object or because a member failed.
    const Json* object_ = nullptr;
    std::optional<JsonError> error_;
};

[[nodiscard]] DecodeResult<NodeKind> decode_node_kind(const Json& value) {
    auto text = TIRVA_TRY(common::as_string(value));
    // The match is exact and case-sensitive, so "File" is rejected with an error that quotes the
    // text received.
    if (auto kind = node_kind_from_text(text)) return *kind;
    return std::unexpected(JsonError{"unknown node kind \"" + text + "\""});
}

[[nodiscard]] DecodeResult<ChangeOp> decode_change_op(const Json& value) {
    auto text = TIRVA_TRY(common::as_string(value));
    if (text == "upsert") return ChangeOp::Upsert;
    if (text == "delete") return ChangeOp::Delete;
    return std::unexpected(JsonError{"unknown change op \"" + text + "\""});
}

}  // namespace

// Any value other than File comes out as "folder", so a new kind needs its own branch here and in
// node_kind_from_text to survive a round trip.
std::string_view to_text(NodeKind kind) { return kind == NodeKind::File ? "file" : "folder"; }

std::string_view to_text(ChangeOp op) { return op == ChangeOp::Upsert ? "upsert" : "delete"; }

std::optional<NodeKind> node_kind_from_text(std::string_view text) {
    if (text == "file") return NodeKind::File;
    if (text == "folder") return NodeKind::Folder;
    return std::nullopt;
}

DecodeResult<NodeDto> decode_node(const Json& value) {
    MemberReader read(value);
    NodeDto node;
    // The order of these reads decides which error is reported, not the order in the JSON: with
    // both "id" and "etag" missing, the caller hears only about "id".
    node.id = read.required_string("id");
    node.parent_id = read.optional_string("parentId");
    node.kind = read.required("kind", decode_node_kind);
    node.name = read.required_string("name");
    node.mime_type = read.optional_string("mimeType");
    node.size_bytes = read.required_u64("sizeBytes");
    node.content_hash = read.optional_string("contentHash");
    node.etag = read.required_string("etag");
    node.updated_at = read.required_string("updatedAt");
    return read.finish(std::move(node));
}

DecodeResult<NodeEnvelope> decode_node_envelope(const Json& value) {
    MemberReader read(value);
    NodeEnvelope envelope;
    // An error inside the node is passed on unchanged, with nothing added to say that it sat under
    // "node".
    envelope.node = read.required("node", decode_node);
    return read.finish(std::move(envelope));
}

DecodeResult<UploadEnvelope> decode_upload_envelope(const Json& value) {
    MemberReader read(value);
    UploadEnvelope envelope;
    envelope.node = read.required("node", decode_node);
    envelope.overwritten = read.bool_or("overwritten", false);
    return read.finish(std::move(envelope));
}

DecodeResult<UploadSession> decode_upload_session(const Json& value) {
    MemberReader read(value);
    UploadSession session;
    session.upload_id = read.required_string("uploadId");
    session.part_size = read.required_u64("partSize");
    return read.finish(std::move(session));
}

DecodeResult<PartsReceived> decode_parts_received(const Json& value) {
    MemberReader read(value);
    PartsReceived parts;
    // Here the element decoder is a plain number conversion; an element it refuses fails the whole
    // record.
    parts.received = read.required_list<std::uint32_t>("received", common::as_u32);
    return read.finish(std::move(parts));
}

DecodeResult<ChangeDto> decode_change(const Json& value) {
    MemberReader read(value);
    ChangeDto change;
    change.seq = read.required_u64("seq");
    change.op = read.required("op", decode_change_op);
    change.id = read.required_string("id");
    change.parent_id = read.optional_string("parentId");
    change.kind = read.required("kind", decode_node_kind);
    change.name = read.required_string("name");
    change.mime_type = read.optional_string("mimeType");
    // Size and etag are optional here although decode_node requires them, while kind, name and
    // path stay required whatever the op is, "delete" included.
    change.size_bytes = read.optional_u64("sizeBytes");
    change.content_hash = read.optional_string("contentHash");
    change.etag = read.optional_string("etag");
    change.path = read.required_string("path");
    change.old_path = read.optional_string("oldPath");
    return read.finish(std::move(change));
}

DecodeResult<ChangesPage> decode_changes_page(const Json& value) {
    MemberReader read(value);
    ChangesPage page;
    // A single undecodable change rejects the page, so a caller never gets next_cursor together
    // with a shortened list of changes.
    page.changes = read.required_list<ChangeDto>("changes", decode_change);
    page.next_cursor = read.required_u64("nextCursor");
    page.has_more = read.required_bool("hasMore");
    page.latest = read.required_u64("latest");
    return read.finish(std::move(page));
}

DecodeResult<SnapshotPage> decode_snapshot_page(const Json& value) {
    MemberReader read(value);
    SnapshotPage page;
    page.items = read.required_list<NodeDto>("items", decode_node);
    page.next_page_token = read.optional_string("nextPageToken");
    // Required on every page, unlike the page token, which may be absent.
    page.cursor = read.required_u64("cursor");
    return read.finish(std::move(page));
}

DecodeResult<DeviceTokenResponse> decode_device_token_response(const Json& value) {
    MemberReader read(value);
    DeviceTokenResponse response;
    response.device_id = read.required_string("deviceId");
    response.token = read.required_string("token");
    response.expires_at = read.required_string("expiresAt");
    response.organization_id = read.required_string("organizationId");
    // The only member here with a fallback; failure of any other rejects the response.
    response.organization_name = read.string_or("organizationName", "");
    return read.finish(std::move(response));
}

}  // namespace tirva::api

/*
 * Turns upload payloads, upload results and move intents into JSON text and back. Each serializer
 * fills an ordered object and writes it out. Each parser hands read_record a lambda that names the
 * keys and their target fields; read_record parses the text, runs the lambda through a
 * MemberReader and returns either the whole record or the first error. A key added to a serializer
 * needs its match in the parser's lambda, required or optional as the field is.
 */
#include "store/upload_op.hpp"

#include <utility>

#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

using common::Json;
using common::JsonError;
using common::JsonResult;
using common::OrderedJson;

OrderedJson string_or_null(const std::optional<std::string>& value) {
    // An empty string is still written as ""; null stands for an absent value alone.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Reads string members of one object into fields, keeping the first failure.
class MemberReader {
  public:
    explicit MemberReader(const Json& object) : object_(object) {}

    void required(std::string_view key, std::string& field) {
        // After a failure later reads do nothing, so the error reported is the first in call
        // order, not in text order: a move intent lacking both side and temp_name reports side.
        if (!failure_) take(common::required_string(object_, key), field);
    }

    // A missing key and null both read as absent.
    void optional(std::string_view key, std::optional<std::string>& field) {
        if (!failure_) take(common::optional_string(object_, key), field);
    }
    void optional(std::string_view key, std::optional<std::uint64_t>& field) {
        if (!failure_) take(common::optional_u64(object_, key), field);
    }

    const std::optional<JsonError>& failure() const { return failure_; }

  private:
    template <typename Field>
    void take(JsonResult<Field> value, Field& field) {
        if (value)
            field = std::move(*value);
        else
            failure_ = value.error();
    }

    // Held by reference, so the parsed object must outlive the reader; in read_record both are
    // locals of one call.
    const Json& object_;
    std::optional<JsonError> failure_;
};

// Parses `text` as one JSON object and fills a record from it with `read`.
template <typename Record, typename Read>
[[nodiscard]] JsonResult<Record> read_record(std::string_view text, Read read) {
    auto json = TIRVA_TRY(common::parse_json_strict(text));
    // Must come before the reads, which look members up by key.
    TIRVA_TRY(common::as_object(json));
    MemberReader reader(json);
    Record record;
    read(reader, record);
    // Fields read before the failure may already be set, so the part-filled record is dropped and
    // the error returned.
    if (reader.failure()) return std::unexpected(*reader.failure());
    return record;
}

}  // namespace

std::string serialize_upload_op_payload(const UploadOpPayload& payload) {
    OrderedJson json = OrderedJson::object();
    json["rel_path"] = payload.rel_path;
    json["name"] = payload.name;
    json["parent_id"] = string_or_null(payload.parent_id);
    json["node_id"] = string_or_null(payload.node_id);
    json["if_match_etag"] = string_or_null(payload.if_match_etag);
    return common::write_json(json);
}

std::string serialize_upload_op_result(const UploadOpResult& result) {
    OrderedJson json = OrderedJson::object();
    json["rel_path"] = result.rel_path;
    json["remote_id"] = result.remote_id;
    json["name"] = result.name;
    json["parent_id"] = string_or_null(result.parent_id);
    json["content_hash"] = string_or_null(result.content_hash);
    json["etag"] = result.etag;
    // Tests presence, not value: a size of 0 is written as 0, and an absent size as null.
    json["size_bytes"] = result.size_bytes ? OrderedJson(*result.size_bytes) : OrderedJson(nullptr);
    return common::write_json(json);
}

std::string serialize_move_intent(const MoveIntent& intent) {
    OrderedJson json = OrderedJson::object();
    json["side"] = intent.side == MoveIntent::Side::Local ? "local" : "server";
    json["temp_name"] = intent.temp_name;
    json["from_parent"] = string_or_null(intent.from_parent);
    json["from_name"] = intent.from_name;
    json["to_parent"] = string_or_null(intent.to_parent);
    json["to_name"] = string_or_null(intent.to_name);
    return common::write_json(json);
}

[[nodiscard]] JsonResult<UploadOpPayload> parse_upload_op_payload(std::string_view text) {
    return read_record<UploadOpPayload>(text, [](MemberReader& reader, UploadOpPayload& payload) {
        reader.required("rel_path", payload.rel_path);
        reader.required("name", payload.name);
        reader.optional("parent_id", payload.parent_id);
        reader.optional("node_id", payload.node_id);
        reader.optional("if_match_etag", payload.if_match_etag);
    });
}

[[nodiscard]] JsonResult<UploadOpResult> parse_upload_op_result(std::string_view text) {
    return read_record<UploadOpResult>(text, [](MemberReader& reader, UploadOpResult& result) {
        reader.required("rel_path", result.rel_path);
        reader.required("remote_id", result.remote_id);
        reader.required("name", result.name);
        reader.optional("parent_id", result.parent_id);
        reader.optional("content_hash", result.content_hash);
        reader.required("etag", result.etag);
        reader.optional("size_bytes", result.size_bytes);
    });
}

[[nodiscard]] JsonResult<MoveIntent> parse_move_intent(std::string_view text) {
    // The enum cannot be read as a string member, so the text is kept here and converted once the
    // reads have succeeded.
    std::string side;
    auto intent = read_record<MoveIntent>(text, [&](MemberReader& reader, MoveIntent& read) {
        reader.required("side", side);
        reader.required("temp_name", read.temp_name);
        reader.optional("from_parent", read.from_parent);
        reader.required("from_name", read.from_name);
        reader.optional("to_parent", read.to_parent);
        reader.optional("to_name", read.to_name);
    });
    // intent must hold a record before side is set through it below.
    if (!intent) return intent;
    // The match is exact, so "Local" or an empty string is an error and not a default side.
    if (side != "local" && side != "server") {
        return std::unexpected(JsonError{"unknown move side \"" + side + "\""});
    }
    intent->side = side == "local" ? MoveIntent::Side::Local : MoveIntent::Side::Server;
    return intent;
}

}  // namespace tirva::sync

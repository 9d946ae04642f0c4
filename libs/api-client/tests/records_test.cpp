#include "tirva/api/records.hpp"

#include <gtest/gtest.h>

namespace tirva::api {
namespace {

const std::string kFileNode =
    R"({"id":"n1","kind":"file","name":"a.txt","sizeBytes":3,"etag":"e1","updatedAt":"t"})";

TEST(Records, NodeDecodesWithOptionalFieldsAbsentOrNull) {
    auto plain = decode_body(kFileNode, decode_node);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, (NodeDto{"n1", std::nullopt, NodeKind::File, "a.txt", std::nullopt, 3,
                               std::nullopt, "e1", "t"}));

    auto full = decode_body(
        R"({"id":"n2","parentId":null,"kind":"folder","name":"","mimeType":"text/plain",)"
        R"("sizeBytes":18446744073709551615,"contentHash":"h","etag":"","updatedAt":"u",)"
        R"("extra":{"nested":[1,2,{"x":null}]}})",
        decode_node);
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->parent_id, std::nullopt);
    EXPECT_EQ(full->kind, NodeKind::Folder);
    EXPECT_EQ(full->mime_type, "text/plain");
    EXPECT_EQ(full->size_bytes, UINT64_MAX);
    EXPECT_EQ(full->content_hash, "h");
}

TEST(Records, RefusedBodies) {
    struct Case {
        const char* what;
        std::string body;
        bool (*decode)(std::string_view);
    };
    auto node = [](std::string_view body) { return decode_body(body, decode_node).has_value(); };
    auto change = [](std::string_view body) {
        return decode_body(body, decode_change).has_value();
    };
    auto changes = [](std::string_view body) {
        return decode_body(body, decode_changes_page).has_value();
    };
    auto upload = [](std::string_view body) {
        return decode_body(body, decode_upload_envelope).has_value();
    };
    auto parts = [](std::string_view body) {
        return decode_body(body, decode_parts_received).has_value();
    };
    auto token = [](std::string_view body) {
        return decode_body(body, decode_device_token_response).has_value();
    };
    const std::string change_base = R"("seq":1,"op":"upsert","id":"i","kind":"file","name":"n")";
    const std::string token_base = R"("deviceId":"d","token":"t","organizationId":"o")";
    const Case cases[] = {
        {"fractional size",
         R"({"id":"n","kind":"file","name":"a","sizeBytes":12.0,"etag":"e","updatedAt":"t"})",
         node},
        {"negative size",
         R"({"id":"n","kind":"file","name":"a","sizeBytes":-1,"etag":"e","updatedAt":"t"})", node},
        {"size beyond 64 bits",
         R"({"id":"n","kind":"file","name":"a","sizeBytes":18446744073709551616,"etag":"e","updatedAt":"t"})",
         node},
        {"kind in another case",
         R"({"id":"n","kind":"File","name":"a","sizeBytes":1,"etag":"e","updatedAt":"t"})", node},
        {"required id null",
         R"({"id":null,"kind":"file","name":"a","sizeBytes":1,"etag":"e","updatedAt":"t"})", node},
        {"repeated key",
         R"({"id":"n","id":"m","kind":"file","name":"a","sizeBytes":1,"etag":"e","updatedAt":"t"})",
         node},
        {"byte-order mark", "\xEF\xBB\xBF" + kFileNode, node},
        {"trailing text", kFileNode + " x", node},
        {"not an object", "[]", node},
        {"change without path", "{" + change_base + "}", change},
        {"unknown change op",
         R"({"seq":1,"op":"Upsert","id":"i","kind":"file","name":"n","path":"p"})", change},
        {"changes page without latest", R"({"changes":[],"nextCursor":1,"hasMore":false})",
         changes},
        {"overwritten null", "{\"node\":" + kFileNode + ",\"overwritten\":null}", upload},
        {"part number beyond 32 bits", R"({"received":[1,4294967296]})", parts},
        {"token answer without expiresAt", "{" + token_base + "}", token},
        {"organizationName null", "{" + token_base + R"(,"expiresAt":"x","organizationName":null})",
         token},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.decode(c.body)) << c.what;
}

TEST(Records, DefaultsAndOptionalMembers) {
    auto upload = decode_body("{\"node\":" + kFileNode + "}", decode_upload_envelope);
    ASSERT_TRUE(upload);
    EXPECT_FALSE(upload->overwritten);

    auto token =
        decode_body(R"({"deviceId":"d","token":"t","expiresAt":"x","organizationId":"o","more":1})",
                    decode_device_token_response);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, (DeviceTokenResponse{"d", "t", "x", "o", ""}));

    auto change =
        decode_body(R"({"seq":7,"op":"delete","id":"i","kind":"folder","name":"n","path":"a/n"})",
                    decode_change);
    ASSERT_TRUE(change) << change.error().message;
    EXPECT_EQ(change->op, ChangeOp::Delete);
    EXPECT_EQ(change->size_bytes, std::nullopt);
    EXPECT_EQ(change->etag, std::nullopt);
    EXPECT_EQ(change->old_path, std::nullopt);

    auto snapshot =
        decode_body(R"({"items":[],"nextPageToken":null,"cursor":5})", decode_snapshot_page);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->next_page_token, std::nullopt);

    auto parts = decode_body(" {\"received\":[1,2,4294967295]}\r\n", decode_parts_received);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->received, (std::vector<std::uint32_t>{1, 2, 4294967295u}));
}

}  // namespace
}  // namespace tirva::api

// The client against the local drive server: sign-in, node operations, uploads in one
// request and in parts, downloads, the change feed and the snapshot.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "support/api_error_printer.hpp"
#include "support/bytes_of.hpp"
#include "support/fake_credential.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/api/sign_in.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/fakedrive/server.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::api {
namespace {

using testing::bytes_of;

// Collects a streamed download in memory and accepts every chunk, so a download into it never
// fails on the sink's side.
class MemorySink final : public DownloadSink {
  public:
    [[nodiscard]] std::expected<void, std::string> write(
        std::span<const std::byte> chunk) override {
        // The length is passed along because chunks are binary and may contain zero bytes.
        text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    }
    std::string text;
};

// Gives each test its own server, data directory, user and stored token, so nothing carries over
// from one test to the next.
class DriveFlowTest : public ::testing::Test {
  protected:
    DriveFlowTest() {
        fakedrive::ServerOptions options;
        options.data_dir = data_dir_.path();
        options.drive.snapshot_page_size = 2;
        auto started = fakedrive::FakeDriveServer::start(options);
        // Google Test's ASSERT macros cannot be used in a constructor; the exception fails the
        // test instead of leaving server_ null.
        if (!started) throw std::runtime_error(started.error());
        server_ = std::move(*started);
        server_->drive().add_user("ann@example.com", "secret");
        // The token is issued for the user added just above, so the order matters. Clients built
        // on keychain_ then start signed in.
        keychain_->store(server_->drive().issue_token("ann@example.com", "test")->token);
    }
    // Members are destroyed in reverse order, so the server goes before the directory that holds
    // its data.
    tirva::testing::TempDir data_dir_;
    std::unique_ptr<fakedrive::FakeDriveServer> server_;
    // Shared with the credentials the tests create, so a change made here also reaches a client
    // that already exists.
    std::shared_ptr<testing::FakeKeychain> keychain_ = std::make_shared<testing::FakeKeychain>();
};

TEST_F(DriveFlowTest, PasswordSignInAndCodeExchange) {
    auto signed_in =
        login_with_password(server_->base_url() + "/", "ann@example.com", "secret", "Ann's laptop");
    ASSERT_TRUE(signed_in) << display_api_error(signed_in.error());
    EXPECT_FALSE(signed_in->token.empty());
    EXPECT_TRUE(server_->drive().token_valid(signed_in->token));
    EXPECT_EQ(signed_in->organization_name, "Local Drive");

    auto refused = login_with_password(server_->base_url(), "ann@example.com", "wrong", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiError::Kind::Auth);

    // The challenge goes into the authorization and the verifier only into the exchange, so both
    // must come from the same generate_pkce call.
    auto pkce = generate_pkce();
    ASSERT_TRUE(pkce);
    auto code =
        server_->drive().authorize(pkce->challenge, "Ann's laptop", std::string(kClientPlatform));
    ASSERT_TRUE(code);
    auto exchanged = exchange_code(server_->base_url(), *code, pkce->verifier);
    ASSERT_TRUE(exchanged) << display_api_error(exchanged.error());
    EXPECT_TRUE(server_->drive().token_valid(exchanged->token));
    EXPECT_FALSE(exchange_code(server_->base_url(), *code, pkce->verifier));  // used up
}

// One long scenario in which the steps build on each other: the feed and snapshot checks at the
// end depend on exactly which nodes the earlier steps created, renamed and deleted.
TEST_F(DriveFlowTest, NodesUploadsDownloadsFeedAndSnapshot) {
    ApiClient client(server_->base_url(), std::make_unique<testing::FakeCredential>(keychain_));

    auto folder = client.create_folder("Docs", std::nullopt);
    ASSERT_TRUE(folder) << display_api_error(folder.error());
    EXPECT_EQ(folder->kind, NodeKind::Folder);

    // One-request uploads: create-only, then the same again, then overwrites.
    const std::string first = "first version";
    auto created =
        client.upload(folder->id, "a b.txt", common::sha256_hex(first), bytes_of(first), true);
    ASSERT_TRUE(created) << display_api_error(created.error());
    EXPECT_FALSE(created->overwritten);
    EXPECT_EQ(created->node.parent_id, folder->id);
    EXPECT_EQ(created->node.name, "a b.txt");
    // Even identical content under the same name is a conflict when the upload is create-only.
    auto again =
        client.upload(folder->id, "a b.txt", common::sha256_hex(first), bytes_of(first), true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ApiError::Kind::Conflict);

    const std::string second = "second version";
    auto overwritten = client.overwrite(created->node.id, common::sha256_hex(second),
                                        created->node.etag, bytes_of(second));
    ASSERT_TRUE(overwritten) << display_api_error(overwritten.error());
    EXPECT_NE(overwritten->etag, created->node.etag);
    // Uses the etag from before the overwrite above, which is no longer current. The download that
    // follows must still return the second version, so the refused write changed nothing.
    auto stale = client.overwrite(created->node.id, common::sha256_hex(first), created->node.etag,
                                  bytes_of(first));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind(), ApiError::Kind::Conflict);

    auto downloaded = client.download_content(created->node.id, std::nullopt);
    ASSERT_TRUE(downloaded) << display_api_error(downloaded.error());
    EXPECT_EQ(downloaded->bytes, bytes_of(second));
    EXPECT_EQ(downloaded->etag, overwritten->etag);
    EXPECT_EQ(downloaded->content_hash, common::sha256_hex(second));

    // A 20 MiB file in parts, streamed back.
    std::string big(20 * 1024 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes. The XOR with i >> 13 makes neighbouring 8 KiB blocks
    // differ: at i = 8192 the byte is 0 ^ 1 = 1, where at i = 0 it is 0.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) ^ (i >> 13));
    auto session =
        client.create_upload_session("big.bin", folder->id, big.size(), std::nullopt, false);
    ASSERT_TRUE(session) << display_api_error(session.error());
    // A part size of zero would keep the loop below from ever advancing.
    ASSERT_GT(session->part_size, 0u);
    std::uint32_t part = 1;
    for (std::size_t offset = 0; offset < big.size(); offset += session->part_size, ++part) {
        // The last part may be shorter: with parts of 8 MiB, the 20 MiB split into 8, 8 and 4.
        // Part numbers start at 1, so the counter ends one past the last part sent.
        const std::size_t length = std::min<std::size_t>(session->part_size, big.size() - offset);
        auto received = client.upload_part(session->upload_id, part,
                                           bytes_of(std::string_view(big).substr(offset, length)));
        ASSERT_TRUE(received) << display_api_error(received.error());
        // Parts are sent in ascending order, so the newest one is expected at the end of the
        // returned list.
        EXPECT_EQ(received->back(), part);
    }
    EXPECT_EQ(part, 4u);  // three parts of at most 8 MiB
    // The hash covers the whole file, not the single parts.
    auto completed = client.complete_upload(session->upload_id, common::sha256_hex(big));
    ASSERT_TRUE(completed) << display_api_error(completed.error());
    EXPECT_EQ(completed->node.size_bytes, big.size());
    MemorySink sink;
    auto streamed = client.download_content_to(completed->node.id, std::nullopt, sink);
    ASSERT_TRUE(streamed) << display_api_error(streamed.error());
    EXPECT_EQ(streamed->sha256_hex, common::sha256_hex(big));
    EXPECT_EQ(sink.text.size(), big.size());

    // No part is sent for this session, and its name must not turn up in the snapshot at the end.
    auto abandoned =
        client.create_upload_session("gone.bin", std::nullopt, 10, "text/plain", false);
    ASSERT_TRUE(abandoned);
    EXPECT_TRUE(client.abort_upload(abandoned->upload_id));

    // Rename, move to the root, delete.
    auto renamed = client.rename_node(completed->node.id, "large.bin");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "large.bin");
    auto moved = client.move_node(completed->node.id, std::nullopt);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->parent_id, std::nullopt);
    ASSERT_TRUE(client.delete_node(completed->node.id));
    // Deleting a node that is already gone is an error of its own kind, which callers can tell
    // apart from other failures.
    auto deleted_again = client.delete_node(completed->node.id);
    ASSERT_FALSE(deleted_again);
    EXPECT_EQ(deleted_again.error().kind(), ApiError::Kind::Deleted);

    // The change feed, two at a time.
    std::vector<ChangeDto> changes;
    std::uint64_t cursor = 0;
    // The limit of 50 pages ends the loop even if the feed keeps reporting more.
    for (int pages = 0; pages < 50; ++pages) {
        auto page = client.get_changes(cursor, 2);
        ASSERT_TRUE(page) << display_api_error(page.error());
        EXPECT_LE(page->changes.size(), 2u);
        changes.insert(changes.end(), page->changes.begin(), page->changes.end());
        cursor = page->next_cursor;
        if (!page->has_more) break;
    }
    ASSERT_FALSE(changes.empty());
    // Strictly rising numbers over the joined pages show that no change was repeated or reordered
    // where one page ends and the next begins.
    for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_GT(changes[i].seq, changes[i - 1].seq);
    // The delete was the last change that succeeded, so it closes the feed.
    EXPECT_EQ(changes.back().op, ChangeOp::Delete);
    EXPECT_EQ(changes.back().id, completed->node.id);

    // The snapshot, page by page: the folder and the one file left.
    std::set<std::string> names;
    // No token asks for the first page, and a page that brings none back is the last.
    std::optional<std::string> token;
    int pages = 0;
    do {
        auto page = client.get_snapshot(token);
        ASSERT_TRUE(page) << display_api_error(page.error());
        for (const NodeDto& node : page->items) names.insert(node.name);
        token = page->next_page_token;
        ++pages;
    } while (token && pages < 50);
    // Comparing sets leaves the order of the items open.
    EXPECT_EQ(names, (std::set<std::string>{"Docs", "a b.txt"}));

    // An expired cursor.
    server_->drive().expire_cursors(std::nullopt);
    // The same cursor 0 was accepted earlier in this test; only the expiry makes it fail now.
    EXPECT_EQ(client.get_changes(0, 500).error(), ApiError::cursor_expired());

    // Signed out: no token, no request.
    keychain_->remove();
    EXPECT_EQ(client.get_snapshot(std::nullopt).error(), ApiError::auth("no token available"));
}

// One client shared by several threads, each reusing connections request after request.
TEST_F(DriveFlowTest, OneClientServesManyThreadsAtOnce) {
    ApiClient client(server_->base_url(), std::make_unique<testing::FakeCredential>(keychain_));
    ASSERT_TRUE(client.create_folder("Docs", std::nullopt));
    constexpr int kThreads = 8;
    constexpr int kEach = 60;
    // The threads only count their successes, and the one check happens after they have all ended.
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // Odd rounds read the feed and even ones the snapshot, 30 of each per thread. The
                // bool adds 1 for a success and 0 for a failure.
                succeeded += i % 2 ? client.get_changes(0, 500).has_value()
                                   : client.get_snapshot(std::nullopt).has_value();
            }
        });
    }
    // The threads hold references to the client and the counter, so they must end before those go
    // out of scope. Destroying a thread that was not joined would end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), kThreads * kEach);
}

}  // namespace
}  // namespace tirva::api

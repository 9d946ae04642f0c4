/*
 * Tests DriveModel in process: node operations, uploads, the change feed, snapshots, sign-in and
 * access by path. The fixture opens a BlobStore in a temporary folder and moves it into the model,
 * with limits so small that a few bytes or folders already need several parts or pages. Refusals
 * come back as results with an error status, and status_of turns these into plain numbers to
 * compare. Several tests rely on the change counter: a new model has made no changes, and a
 * created folder or written file takes the next number, so cursors can be written as literals.
 */
#include "tirva/fakedrive/drive_model.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "tirva/common/crypto.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::fakedrive {
namespace {

using common::sha256_hex;

// Gives each test a fresh model over its own blob folder. A derived fixture can pass other options
// through the constructor, as RetainingDriveModelTest does.
class DriveModelTest : public ::testing::Test {
  protected:
    // Part size and page size are set here after the caller's options are taken, so a derived
    // fixture cannot change those two; a field such as feed_retention passes through untouched. A
    // failure to open throws, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    explicit DriveModelTest(DriveOptions options = {}) {
        auto blobs = BlobStore::open(dir_.path());
        if (!blobs) throw std::runtime_error(blobs.error());
        options.part_size = 4;
        options.snapshot_page_size = 2;
        drive_ = std::make_unique<DriveModel>(std::move(*blobs), options);
    }

    // Makes the missing folders along the path and gives the last one, so "Docs/Inner" needs no
    // earlier call for "Docs".
    Node folder(const std::string& path) { return drive_->make_folders(path).value(); }
    Node file(const std::string& path, const std::string& content) {
        return drive_->write_file(path, content).value();
    }
    // Success counts as 200 whatever the operation was. This is a number for comparing, not the
    // status the HTTP server would answer, which is 201 for a created node.
    int status_of(const auto& result) { return result ? 200 : result.error().status; }

    // Declared before drive_ so that it is destroyed after it: the model and its blob store are
    // gone before their folder's owner is.
    tirva::testing::TempDir dir_;
    std::unique_ptr<DriveModel> drive_;
};

TEST_F(DriveModelTest, NodeOperationsSucceedAndChangeTheEtag) {
    Node docs = drive_->create_folder(std::nullopt, "Docs").value();
    Node sub = drive_->create_folder(docs.id, "Sub").value();
    EXPECT_EQ(sub.parent_id, docs.id);

    // `sub` is a copy taken before the rename, so it still holds the old etag to compare with. The
    // id is what stays the same through rename and move.
    Node renamed = drive_->rename(sub.id, "Renamed").value();
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_NE(renamed.etag, sub.etag);

    Node moved = drive_->move(sub.id, std::nullopt).value();
    EXPECT_EQ(moved.parent_id, std::nullopt);
    EXPECT_NE(moved.etag, renamed.etag);
    // The root has no node of its own: a parent of nullopt means the top level, where the path is
    // just the name.
    EXPECT_EQ(drive_->node_at("Renamed").value().id, sub.id);

    ASSERT_TRUE(drive_->remove(sub.id));
    EXPECT_EQ(status_of(drive_->node(sub.id)), 404);
}

TEST_F(DriveModelTest, NodeOperationsRefuseWhatCannotBeDone) {
    Node docs = folder("Docs");
    Node inner = folder("Docs/Inner");
    Node note = file("Docs/note.txt", "x");
    Node other = folder("Other");

    struct Case {
        const char* what;
        int got;
        int expected;
    };
    // The calls run in list order while the array is built, all on the same drive. They must all
    // be refused, since one that went through would change what the later cases meet.
    const Case cases[] = {
        {"empty name", status_of(drive_->create_folder(std::nullopt, "")), 400},
        {"dot-dot name", status_of(drive_->create_folder(std::nullopt, "..")), 400},
        {"slash in name", status_of(drive_->create_folder(std::nullopt, "a/b")), 400},
        {"invalid UTF-8", status_of(drive_->create_folder(std::nullopt, "\xff")), 400},
        {"sibling name taken", status_of(drive_->create_folder(std::nullopt, "Docs")), 409},
        {"unknown parent", status_of(drive_->create_folder("nope", "x")), 404},
        {"file as parent", status_of(drive_->create_folder(note.id, "x")), 409},
        {"rename unknown", status_of(drive_->rename("nope", "x")), 404},
        {"rename onto sibling", status_of(drive_->rename(inner.id, "note.txt")), 409},
        {"move into itself", status_of(drive_->move(docs.id, docs.id)), 409},
        {"move into own child", status_of(drive_->move(docs.id, inner.id)), 409},
        {"move into a file", status_of(drive_->move(inner.id, note.id)), 409},
        {"delete unknown", status_of(drive_->remove("nope")), 404},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // Until now "Other" was free inside Docs, so the move of the top-level Other would have
    // succeeded. This folder makes the name clash that the next line needs.
    folder("Docs/Other");
    EXPECT_EQ(status_of(drive_->move(other.id, docs.id)), 409) << "Docs/Other exists already";
}

TEST_F(DriveModelTest, DeletingAFolderRecordsADeleteForEveryNodeBelowIt) {
    Node top = folder("Top");
    Node mid = folder("Top/Mid");
    Node leaf = file("Top/Mid/leaf.txt", "x");
    // Creating the three nodes is already in the feed, so reading from here leaves just the
    // changes of the removal.
    std::uint64_t before = drive_->latest_cursor();

    ASSERT_TRUE(drive_->remove(top.id));

    auto page = drive_->changes(before, 100).value();
    ASSERT_EQ(page.changes.size(), 3u);
    // The deepest node comes first and the removed folder last, so a reader that applies the
    // changes in order does not delete a folder before its contents. A deleted node still carries
    // its id and the path it had.
    EXPECT_EQ(page.changes[0].node.id, leaf.id);
    EXPECT_EQ(page.changes[0].path, "Top/Mid/leaf.txt");
    EXPECT_EQ(page.changes[1].node.id, mid.id);
    EXPECT_EQ(page.changes[2].node.id, top.id);
    for (const auto& change : page.changes) EXPECT_EQ(change.op, ChangeOp::Delete);
    EXPECT_TRUE(drive_->tree().empty());
}

TEST_F(DriveModelTest, SingleUploadHonoursCreateOnlyAndChecksTheHash) {
    Node docs = folder("Docs");
    // The last argument is create-only. It lets the upload through when the name is free and
    // refuses it with 412 when the name is taken.
    auto first = drive_->upload(docs.id, "a.txt", sha256_hex("one"), "one", true).value();
    EXPECT_FALSE(first.replaced);
    EXPECT_EQ(first.node.content_hash, sha256_hex("one"));
    EXPECT_EQ(drive_->blobs().read(*first.node.content_hash).value(), "one");

    EXPECT_EQ(status_of(drive_->upload(docs.id, "a.txt", sha256_hex("two"), "two", true)), 412);
    // The claimed hash is that of "other" while the bytes are "two", so the content check refuses
    // it. The next two cases give matching hashes and fail on the target instead: a folder holds
    // the name, or the parent is unknown.
    EXPECT_EQ(status_of(drive_->upload(docs.id, "b.txt", sha256_hex("other"), "two", false)), 422);
    EXPECT_EQ(status_of(drive_->upload(std::nullopt, "Docs", sha256_hex("x"), "x", false)), 409);
    EXPECT_EQ(status_of(drive_->upload("nope", "x", sha256_hex("x"), "x", false)), 404);

    auto replaced = drive_->upload(docs.id, "a.txt", sha256_hex("two"), "two", false).value();
    ASSERT_TRUE(replaced.replaced);
    // The earlier 412 must have left a.txt alone, as the replaced file still has the first
    // upload's hash and etag. Replacing keeps the node's id and changes its etag.
    EXPECT_EQ(replaced.replaced->content_hash, sha256_hex("one"));
    EXPECT_EQ(replaced.replaced->etag, first.node.etag);
    EXPECT_EQ(replaced.node.id, first.node.id);
    EXPECT_NE(replaced.node.etag, first.node.etag);
}

TEST_F(DriveModelTest, OverwriteNeedsTheCurrentEtag) {
    Node note = file("note.txt", "v1");
    EXPECT_EQ(status_of(drive_->overwrite(note.id, "stale", sha256_hex("v2"), "v2")), 412);
    Node updated = drive_->overwrite(note.id, note.etag, sha256_hex("v2"), "v2").value();
    EXPECT_EQ(updated.size_bytes, 2u);
    // `note` still holds the etag from before the update to v2, so the same value that worked once
    // is now stale.
    EXPECT_EQ(status_of(drive_->overwrite(note.id, note.etag, sha256_hex("v3"), "v3")), 412);
    // "*" matches whatever etag the file has, and nullopt in the next call skips the comparison,
    // so that call gets as far as the hash check and fails there with 422.
    EXPECT_EQ(status_of(drive_->overwrite(note.id, "*", sha256_hex("v3"), "v3")), 200);
    EXPECT_EQ(status_of(drive_->overwrite(note.id, std::nullopt, sha256_hex("v4"), "bad")), 422);
    EXPECT_EQ(status_of(drive_->overwrite(folder("F").id, std::nullopt, sha256_hex(""), "")), 409);
    EXPECT_EQ(status_of(drive_->overwrite("nope", std::nullopt, sha256_hex(""), "")), 404);
}

TEST_F(DriveModelTest, ConcurrentRepeatsOfOnePartAllSucceed) {
    // A client that retries a part while its first attempt is still in flight.
    auto session =
        drive_->create_upload_session("retry.bin", std::nullopt, 4, std::nullopt, false).value();
    // Counts refusals in a local variable and leaves the judging to the caller, so the two threads
    // share nothing but the drive and the session's id.
    auto put_repeatedly = [&] {
        int refused = 0;
        for (int round = 0; round < 200; ++round) {
            if (!drive_->put_part(session.upload_id, 1, "abcd")) ++refused;
        }
        return refused;
    };
    // Without std::launch::async the library may put the work off until get(), when this thread's
    // rounds would be over and nothing would overlap.
    auto other = std::async(std::launch::async, put_repeatedly);
    EXPECT_EQ(put_repeatedly(), 0);
    EXPECT_EQ(other.get(), 0);
    // After 400 writes of the same part the session must still hold exactly "abcd": one part of 4
    // bytes, the whole declared size.
    EXPECT_TRUE(drive_->complete_upload(session.upload_id, sha256_hex("abcd")));
}

TEST_F(DriveModelTest, SessionUploadAssemblesThePartsAndChecksTheirHash) {
    const std::string content = "0123456789";  // parts of 4, 4 and 2 bytes
    auto session = drive_
                       ->create_upload_session("big.bin", std::nullopt, content.size(),
                                               "application/x-test", false)
                       .value();
    EXPECT_EQ(session.part_size, 4u);
    // Parts count from 1, and 10 bytes in parts of 4 make 3 parts, so 0 and 4 lie just outside the
    // range on either side.
    EXPECT_EQ(status_of(drive_->put_part(session.upload_id, 0, "0123")), 400);
    EXPECT_EQ(status_of(drive_->put_part(session.upload_id, 4, "0123")), 400);
    EXPECT_EQ(status_of(drive_->put_part(session.upload_id, 3, "890")), 400) << "last part is 2";
    // Parts may arrive in any order. The answer lists the numbers received so far in ascending
    // order, as the check after part 2 shows.
    EXPECT_EQ(drive_->put_part(session.upload_id, 3, "89").value(),
              (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(status_of(drive_->complete_upload(session.upload_id, sha256_hex(content))), 400)
        << "parts 1 and 2 are missing";
    ASSERT_TRUE(drive_->put_part(session.upload_id, 1, "0123"));
    // "xxxx" has the right length, and a part is not checked against a hash, so it is accepted
    // here and the wrong bytes show up at completion.
    EXPECT_EQ(drive_->put_part(session.upload_id, 2, "xxxx").value(),
              (std::vector<std::uint32_t>{1, 2, 3}));

    EXPECT_EQ(status_of(drive_->complete_upload(session.upload_id, sha256_hex(content))), 422)
        << "part 2 holds the wrong bytes";
    // The refused completion keeps the session and its parts. Sending part 2 again replaces its
    // bytes, and parts 1 and 3 need not be sent again.
    ASSERT_TRUE(drive_->put_part(session.upload_id, 2, "4567"));
    auto done = drive_->complete_upload(session.upload_id, sha256_hex(content)).value();
    EXPECT_FALSE(done.replaced);
    EXPECT_EQ(done.node.size_bytes, content.size());
    EXPECT_EQ(done.node.mime_type, "application/x-test");
    EXPECT_EQ(drive_->blobs().read(*done.node.content_hash).value(), content);
    EXPECT_EQ(status_of(drive_->put_part(session.upload_id, 1, "0123")), 404) << "session is gone";
}

TEST_F(DriveModelTest, SessionsRefuseNameClashesAndCanBeAborted) {
    file("taken.txt", "x");
    // The name clash is refused when the session is asked for, before any bytes are sent, unless
    // the overwrite argument is true as in the next call.
    EXPECT_EQ(
        status_of(drive_->create_upload_session("taken.txt", std::nullopt, 1, std::nullopt, false)),
        412);
    auto replace =
        drive_->create_upload_session("taken.txt", std::nullopt, 1, std::nullopt, true).value();
    ASSERT_TRUE(drive_->put_part(replace.upload_id, 1, "y"));
    EXPECT_TRUE(drive_->complete_upload(replace.upload_id, sha256_hex("y")).value().replaced);

    // Sizes whose parts cannot all be numbered (part numbers are 32 bits) are refused.
    for (std::uint64_t size : {std::uint64_t{4} * UINT32_MAX + 1, std::uint64_t{UINT64_MAX}}) {
        // With parts of 4 bytes the first size, 17179869181, needs 4294967296 parts, one more than
        // 32 bits can number. For UINT64_MAX, rounding up as (size + 3) / 4 would wrap to 2 / 4 =
        // 0 parts and hide the excess.
        EXPECT_EQ(status_of(drive_->create_upload_session("huge.bin", std::nullopt, size,
                                                          std::nullopt, false)),
                  413)
            << size;
    }

    auto session =
        drive_->create_upload_session("new.bin", std::nullopt, 8, std::nullopt, false).value();
    ASSERT_TRUE(drive_->abort_upload(session.upload_id));
    EXPECT_EQ(status_of(drive_->abort_upload(session.upload_id)), 404);
    EXPECT_EQ(status_of(drive_->complete_upload(session.upload_id, sha256_hex(""))), 404);
}

TEST_F(DriveModelTest, ChangeFeedPagesAndAnswersGoneBehindTheHorizon) {
    for (int i = 0; i < 5; ++i) folder("f" + std::to_string(i));

    auto first = drive_->changes(0, 2).value();
    ASSERT_EQ(first.changes.size(), 2u);
    EXPECT_EQ(first.changes[0].seq, 1u);
    // The cursor is the number of the last change handed out, and passing it back asks for the
    // changes after it.
    EXPECT_EQ(first.next_cursor, 2u);
    EXPECT_TRUE(first.has_more);
    EXPECT_EQ(first.latest, 5u);

    // Expiring up to 3 drops changes 1 to 3. Cursor 3 stays good because 4 and 5 are still there,
    // while cursor 2 would need the lost change 3.
    EXPECT_EQ(drive_->expire_cursors(3), 3u);
    EXPECT_EQ(status_of(drive_->changes(first.next_cursor, 2)), 410) << "cursor 2 is expired";
    auto rest = drive_->changes(3, 10).value();
    ASSERT_EQ(rest.changes.size(), 2u);
    EXPECT_EQ(rest.next_cursor, 5u);
    EXPECT_FALSE(rest.has_more);

    auto idle = drive_->changes(5, 10).value();
    EXPECT_TRUE(idle.changes.empty());
    // At the end of the feed the cursor stays where it is, so a client can keep asking with the
    // same one.
    EXPECT_EQ(idle.next_cursor, 5u);
    EXPECT_EQ(status_of(drive_->changes(6, 10)), 410) << "a cursor never given out";
    EXPECT_EQ(status_of(drive_->changes(5, 0)), 400);
}

TEST_F(DriveModelTest, SnapshotPagesKeepTheFirstPagesCursor) {
    for (int i = 0; i < 5; ++i) folder("f" + std::to_string(i));
    std::set<std::string> seen;
    auto page = drive_->snapshot(std::nullopt).value();
    // The cursor of the first page is the point to read the feed from once the pages are done.
    // Were it to move on with later pages, a change made while paging could fall between the two.
    std::uint64_t cursor = page.cursor;
    EXPECT_EQ(cursor, 5u);
    folder("late");  // a change while paging goes to the feed after `cursor`
    while (true) {
        for (const auto& node : page.items) seen.insert(node.name);
        EXPECT_EQ(page.cursor, cursor);
        if (!page.next_page_token) break;
        page = drive_->snapshot(page.next_page_token).value();
    }
    // Whether "late" also turns up in the pages is left open. What counts is that the five earlier
    // folders do, and that the feed after the cursor delivers it.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(seen.contains("f" + std::to_string(i)));
    EXPECT_EQ(drive_->changes(cursor, 10).value().changes.at(0).node.name, "late");
    EXPECT_EQ(status_of(drive_->snapshot("garbage")), 400);
}

class RetainingDriveModelTest : public DriveModelTest {
  protected:
    RetainingDriveModelTest() : DriveModelTest(DriveOptions{.feed_retention = 2}) {}
};

TEST_F(RetainingDriveModelTest, OldChangesFallOffTheFeed) {
    for (int i = 0; i < 4; ++i) folder("f" + std::to_string(i));
    // Of changes 1 to 4 the feed keeps 3 and 4. Cursor 1 needs change 2, which is gone, while
    // cursor 2 needs just the two that remain.
    EXPECT_EQ(status_of(drive_->changes(1, 10)), 410);
    EXPECT_EQ(drive_->changes(2, 10).value().changes.size(), 2u);
}

TEST_F(DriveModelTest, PasswordSignInGivesADeviceTokenOnlyWithItsSession) {
    drive_->add_user("ann@example.com", "secret");
    EXPECT_EQ(status_of(drive_->sign_in("ann@example.com", "wrong")), 401);
    // An unknown account and a wrong password give the same status, so the answer does not tell
    // which accounts exist.
    EXPECT_EQ(status_of(drive_->sign_in("bob@example.com", "secret")), 401);
    std::string session = drive_->sign_in("ann@example.com", "secret").value();
    EXPECT_EQ(status_of(drive_->device_token("not-a-session", "laptop", "macos")), 401);

    DeviceToken token = drive_->device_token(session, "laptop", "macos").value();
    EXPECT_EQ(token.organization_id, "org-local");
    EXPECT_TRUE(drive_->token_valid(token.token));
    EXPECT_FALSE(drive_->token_valid(token.token + "x"));
}

TEST_F(DriveModelTest, CodeExchangeChecksTheS256VerifierAndUsesTheCodeUp) {
    // The example pair of RFC 7636, appendix B.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    EXPECT_EQ(status_of(drive_->authorize(challenge, "laptop", "macos")), 409) << "no user yet";
    drive_->add_user("ann@example.com", "secret");
    // An S256 challenge is a SHA-256 digest in unpadded base64url, so it has 43 characters, and a
    // shorter one is refused before a code is made.
    EXPECT_EQ(status_of(drive_->authorize("short", "laptop", "macos")), 400);

    std::string code = drive_->authorize(challenge, "laptop", "macos").value();
    EXPECT_EQ(status_of(drive_->exchange_code(code, verifier + "x")), 401);
    EXPECT_EQ(status_of(drive_->exchange_code(code, verifier)), 401)
        << "a failed attempt uses the code up";

    code = drive_->authorize(challenge, "laptop", "macos").value();
    DeviceToken token = drive_->exchange_code(code, verifier).value();
    EXPECT_TRUE(drive_->token_valid(token.token));
    EXPECT_EQ(status_of(drive_->exchange_code(code, verifier)), 401) << "codes are one-time";
}

TEST_F(DriveModelTest, AnotherClientWorksByPath) {
    Node note = file("A/B/note.txt", "hello");
    EXPECT_EQ(drive_->node_at("A/B").value().kind, NodeKind::Folder);
    EXPECT_EQ(status_of(drive_->write_file("A/B/note.txt/x", "y")), 409);

    // A write tells which file it replaced, as that file was.
    auto edited = drive_->put_file("A/B/note.txt", "hello again").value();
    EXPECT_EQ(edited.node.id, note.id);
    ASSERT_TRUE(edited.replaced);
    EXPECT_EQ(edited.replaced->content_hash, sha256_hex("hello"));
    EXPECT_FALSE(drive_->put_file("A/new.txt", "new").value().replaced);
    ASSERT_TRUE(drive_->rename_at("A/B/note.txt", "renamed.txt"));
    ASSERT_TRUE(drive_->move_at("A/B/renamed.txt", ""));
    // After the move renamed.txt is a file at the top level, so it can be named as a parent but
    // not used as one.
    EXPECT_EQ(status_of(drive_->move_at("A", "renamed.txt")), 409) << "a file is no parent";
    Node big = drive_->put_generated_file("big.bin", 200000).value().node;
    EXPECT_EQ(drive_->blobs().read(*big.content_hash).value().size(), 200000u);

    // A removal gives what it removed, with the paths it had, children first.
    std::vector<std::string> removed;
    const auto entries = drive_->remove_at("A").value();
    for (const auto& entry : entries) removed.push_back(entry.path);
    // note.txt was moved out before the removal, so B is empty by now and just three entries are
    // left.
    EXPECT_EQ(removed, (std::vector<std::string>{"A/B", "A/new.txt", "A"}));

    std::vector<std::string> paths;
    for (const auto& entry : drive_->tree()) paths.push_back(entry.path);
    // renamed.txt is the older node, yet big.bin comes first: the tree is listed by name, not by
    // age.
    EXPECT_EQ(paths, (std::vector<std::string>{"big.bin", "renamed.txt"}));

    auto feed = drive_->changes(0, 100).value();
    // Index 5 is the sixth change: A, A/B and note.txt are made, note.txt is edited, A/new.txt is
    // written, then comes the rename. The refused write below note.txt adds no change.
    const Change& rename = feed.changes.at(5);
    EXPECT_EQ(rename.path, "A/B/renamed.txt");
    EXPECT_EQ(rename.old_path, "A/B/note.txt");
}

}  // namespace
}  // namespace tirva::fakedrive

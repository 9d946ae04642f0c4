/*
 * Tests that a DriveModel can be saved to a JSON file and loaded into a new one. The file holds
 * the nodes, feed, counter and devices, while file contents stay in the blob folder, so a load
 * works only next to the blobs that the saved nodes refer to by hash. The tests either load a true
 * save or edit its text, write it back and check that a refusal leaves the receiving drive as it
 * was. The last test uses such an edit to bring the change counter close to its end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tirva/common/crypto.hpp"
#include "tirva/fakedrive/drive_model.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::fakedrive {
namespace {

// Keeps the state file beside the blob folder in one temporary directory, so drives made by the
// same test share their stored contents.
class DriveStateTest : public ::testing::Test {
  protected:
    // Each call opens the same data folder again. The model starts without nodes, but blobs
    // written by an earlier drive are there to be found by hash.
    std::unique_ptr<DriveModel> new_drive() {
        auto blobs = BlobStore::open(dir_.path() / "data");
        if (!blobs) throw std::runtime_error(blobs.error());
        return std::make_unique<DriveModel>(std::move(*blobs), DriveOptions{});
    }
    // The stream is a temporary that closes at the end of the statement, so the whole text is in
    // the file before a load reads it. Earlier text is replaced.
    void write_state(const std::string& text) { std::ofstream(state_) << text; }
    std::string read_state() {
        std::ifstream in(state_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tirva::testing::TempDir dir_;
    // Built from dir_, so it has to be declared after it: members are initialised in the order of
    // declaration.
    std::filesystem::path state_ = dir_.path() / "drive.json";
};

TEST_F(DriveStateTest, ALoadedDriveGoesOnWhereTheSavedOneStopped) {
    auto saved = new_drive();
    saved->add_user("ann@example.com", "secret");
    ASSERT_TRUE(saved->write_file("Docs/a.txt", "alpha"));
    // Docs and a.txt are changes 1 and 2, so this cursor is 2. The write, rename and removal that
    // follow are 3, 4 and 5, the three changes expected after loading.
    std::uint64_t old_cursor = saved->latest_cursor();
    ASSERT_TRUE(saved->write_file("Docs/b.txt", "beta"));
    ASSERT_TRUE(saved->rename_at("Docs/a.txt", "renamed.txt"));
    ASSERT_TRUE(saved->remove_at("Docs/b.txt"));
    // Moves the horizon to 1, which makes cursor 0 invalid but leaves old_cursor usable, so both
    // sides of the horizon can be checked after the load.
    saved->expire_cursors(1);
    DeviceToken token = saved->issue_token("ann@example.com", "laptop").value();
    ASSERT_TRUE(saved->save(state_));

    // `saved` stays alive for the comparisons below. It must not be in the middle of a write here,
    // since opening the store clears the scratch files a store has named.
    auto loaded = new_drive();
    auto done = loaded->load(state_);
    ASSERT_TRUE(done) << done.error();

    auto tree = loaded->tree();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].path, "Docs");
    EXPECT_EQ(tree[1].path, "Docs/renamed.txt");
    EXPECT_EQ(tree[1].node.etag, saved->node_at("Docs/renamed.txt")->etag);
    EXPECT_EQ(loaded->blobs().read(*tree[1].node.content_hash).value(), "alpha");
    EXPECT_EQ(loaded->snapshot(std::nullopt)->items.size(), 2u);

    // The feed answers an old cursor as before, and cursors behind the horizon stay expired.
    auto before = saved->changes(old_cursor, 100).value();
    auto after = loaded->changes(old_cursor, 100).value();
    ASSERT_EQ(after.changes.size(), 3u);
    for (std::size_t i = 0; i < after.changes.size(); ++i) {
        EXPECT_EQ(after.changes[i].seq, before.changes[i].seq);
        EXPECT_EQ(after.changes[i].op, before.changes[i].op);
        EXPECT_EQ(after.changes[i].path, before.changes[i].path);
        EXPECT_EQ(after.changes[i].old_path, before.changes[i].old_path);
    }
    EXPECT_EQ(after.changes[1].old_path, "Docs/a.txt");
    EXPECT_EQ(after.changes[2].op, ChangeOp::Delete);
    EXPECT_FALSE(loaded->changes(0, 100)) << "cursor 0 was expired before the save";

    EXPECT_TRUE(loaded->token_valid(token.token));
    // New changes follow the saved ones.
    Node fresh = loaded->make_folders("Fresh").value();
    // The saved drive stopped at 5, so this folder gets 6 and the etag "v6". Starting again from a
    // lower number would repeat etags and cursors that clients already hold.
    EXPECT_EQ(loaded->latest_cursor(), saved->latest_cursor() + 1);
    EXPECT_EQ(fresh.etag, "v" + std::to_string(loaded->latest_cursor()));
}

TEST_F(DriveStateTest, AFileThatIsNotASavedDriveIsRefusedAndChangesNothing) {
    auto drive = new_drive();
    // A single change: the saved text therefore has "lastSeq":1, "horizon":0 and one node at the
    // top level, which are the fragments the cases below look for.
    ASSERT_TRUE(drive->write_file("a.txt", "alpha"));
    ASSERT_TRUE(drive->save(state_));
    const std::string good = read_state();
    // Has the length and digits of a SHA-256 hash, so the refusal comes from the missing blob and
    // not from the form of the hash.
    const std::string missing_hash(64, 'e');

    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // Replaces the first match in a copy of the good text. It throws when the fragment is not
    // found, because a case would otherwise load an unedited save and report the wrong thing.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        auto at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("no " + from + " in " + good);
        return text.replace(at, from.size(), to);
    };
    // `parent` goes into the JSON as it is, so callers pass either null or an id with its own
    // quotes.
    auto folder = [](const std::string& id, const std::string& parent, const std::string& name) {
        return R"({"id":")" + id + R"(","parentId":)" + parent + R"(,"kind":"folder","name":")" +
               name +
               R"(","mimeType":null,"sizeBytes":0,"contentHash":null,"etag":"v1","updatedAt":"x"})";
    };
    // Apart from the bare brace, each case spoils one thing in a save that would load. In the
    // cycle both parents exist and the names differ, so checking parents and names alone would let
    // f1 and f2 through; it takes a walk up the ancestors.
    const Case cases[] = {
        {"not JSON", "{", "invalid JSON"},
        {"another version", edited(R"("version":1)", R"("version":2)"), "version"},
        {"horizon beyond the feed", edited(R"("horizon":0)", R"("horizon":9)"), "horizon"},
        {"content not in the blobs", edited(*drive->node_at("a.txt")->content_hash, missing_hash),
         "content is missing"},
        {"name with a slash", edited(R"("name":"a.txt")", R"("name":"x/y")"), "'/'"},
        {"unknown parent", edited(R"("parentId":null)", R"("parentId":"gone")"), "gone"},
        {"two nodes of one name",
         edited(R"("nodes":[)", R"("nodes":[)" + folder("f", "null", "a.txt") + ","), "taken"},
        {"a cycle",
         edited(R"("nodes":[)", R"("nodes":[)" + folder("f1", R"("f2")", "x") + "," +
                                    folder("f2", R"("f1")", "y") + ","),
         "ancestor"},
        {"feed beyond lastSeq", edited(R"("lastSeq":1)", R"("lastSeq":0)"), "beyond lastSeq"},
        {"no room for another change",
         edited(R"("lastSeq":1)", R"("lastSeq":18446744073709551615)"),
         "lastSeq 18446744073709551615 leaves no room for another change"},
        {"token hash not hex",
         edited(
             R"("devices":[])",
             R"("devices":[{"tokenHash":"..","deviceId":"d","email":"e","name":"n","platform":"p"}])"),
         "tokenHash"},
    };
    for (const auto& c : cases) {
        write_state(c.text);
        auto other = new_drive();
        // Gives the receiving drive something to lose: had load cleared the model before checking
        // the text, kept.txt would be gone and the cursor would not be 1.
        ASSERT_TRUE(other->write_file("kept.txt", "k"));
        auto loaded = other->load(state_);
        ASSERT_FALSE(loaded) << c.what;
        // The message has to name the file as well as the reason.
        EXPECT_NE(loaded.error().find(state_.string()), std::string::npos) << loaded.error();
        EXPECT_NE(loaded.error().find(c.reason), std::string::npos)
            << c.what << ": " << loaded.error();
        EXPECT_TRUE(other->node_at("kept.txt")) << c.what;
        EXPECT_EQ(other->latest_cursor(), 1u) << c.what;
    }
}

TEST_F(DriveStateTest, ADriveAtTheEndOfItsCounterRefusesChangesInsteadOfWrapping) {
    auto saved = new_drive();
    ASSERT_TRUE(saved->write_file("F/x.txt", "x"));
    ASSERT_TRUE(saved->write_file("F/y.txt", "y"));
    ASSERT_TRUE(saved->save(state_));
    const std::uint64_t saved_seq = saved->latest_cursor();
    std::string text = read_state();
    const std::string from = "\"lastSeq\":" + std::to_string(saved_seq);
    // Leaves room for exactly two more changes. The feed in the file still ends at 3, so a gap
    // between the last change and lastSeq is accepted, unlike a feed that goes beyond it.
    const std::uint64_t start = DriveModel::kLastSeq - 2;
    text.replace(text.find(from), from.size(), "\"lastSeq\":" + std::to_string(start));
    write_state(text);

    auto drive = new_drive();
    auto loaded = drive->load(state_);
    ASSERT_TRUE(loaded) << loaded.error();
    // Ids are read now because the calls by id below need them after the drive is full.
    const std::string folder_id = drive->node_at("F")->id;
    const std::string file_id = drive->node_at("F/x.txt")->id;
    auto paths = [&] {
        std::vector<std::string> all;
        for (const auto& entry : drive->tree()) all.push_back(entry.path);
        return all;
    };
    // Refused with nothing changed: the counter and the tree stay as they were.
    std::uint64_t cursor = start;
    std::vector<std::string> tree = paths();
    // Compares with `cursor` and `tree` as they are at the time of the call, so both must be
    // updated after a change that succeeds. A failed ASSERT leaves just this lambda, and the test
    // goes on.
    auto expect_refused = [&](const char* what, const auto& result) {
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().status, 507) << what;
        EXPECT_NE(result.error().message.find("change counter is used up"), std::string::npos)
            << what << ": " << result.error().message;
        EXPECT_EQ(drive->latest_cursor(), cursor) << what;
        EXPECT_EQ(paths(), tree) << what << " changed the drive";
    };

    // Two changes are left: an operation that takes more is refused whole.
    expect_refused("two folders and a file", drive->write_file("N1/N2/c.txt", "c"));
    // Removing F records x.txt, y.txt and F itself: three changes where two fit. The need has to
    // be known before the first is made, or part of the folder would be gone.
    expect_refused("a folder with two files", drive->remove_at("F"));

    // F and x.txt exist already, so this takes one number, and the folder G takes the last one.
    Node last_file = drive->write_file("F/x.txt", "x2").value();
    ASSERT_TRUE(drive->make_folders("G"));
    ASSERT_EQ(drive->latest_cursor(), DriveModel::kLastSeq);
    EXPECT_EQ(last_file.etag, "v" + std::to_string(DriveModel::kLastSeq - 1));
    cursor = DriveModel::kLastSeq;
    tree = paths();

    // At the last number, every kind of change is refused and nothing wraps to 0.
    expect_refused("create_folder", drive->create_folder(std::nullopt, "H"));
    expect_refused("make_folders", drive->make_folders("H/I"));
    expect_refused("rename", drive->rename(folder_id, "F2"));
    expect_refused("move", drive->move(file_id, std::nullopt));
    expect_refused("remove", drive->remove(file_id));
    expect_refused("upload",
                   drive->upload(std::nullopt, "u.txt", common::sha256_hex("u"), "u", false));
    expect_refused("overwrite",
                   drive->overwrite(file_id, std::nullopt, common::sha256_hex("o"), "o"));
    expect_refused("write_file", drive->write_file("F/x.txt", "w"));
    // Opening a session and sending a part take no change number, so they work even on a full
    // drive; the refusal comes at completion, where a node would be made.
    auto session = drive->create_upload_session("s.txt", std::nullopt, 1, std::nullopt, false);
    ASSERT_TRUE(session);
    ASSERT_TRUE(drive->put_part(session->upload_id, 1, "s"));
    expect_refused("complete_upload",
                   drive->complete_upload(session->upload_id, common::sha256_hex("s")));
    // The refused overwrite and write_file both aimed at this file. The tree check compares paths
    // alone, so the content is checked here.
    EXPECT_EQ(drive->node(file_id)->content_hash, common::sha256_hex("x2"));

    // The full drive saves and loads again, and its feed still answers.
    ASSERT_TRUE(drive->save(state_));
    auto again = new_drive();
    auto reloaded = again->load(state_);
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(again->latest_cursor(), DriveModel::kLastSeq);
    // The two changes are the last edit of x.txt and the folder G, numbered just below and at the
    // limit.
    EXPECT_EQ(again->changes(start, 10)->changes.size(), 2u);
}

}  // namespace
}  // namespace tirva::fakedrive

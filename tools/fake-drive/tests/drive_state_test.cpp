#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tirva/fakedrive/drive_model.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::fakedrive {
namespace {

class DriveStateTest : public ::testing::Test {
  protected:
    std::unique_ptr<DriveModel> new_drive() {
        auto blobs = BlobStore::open(dir_.path() / "data");
        if (!blobs) throw std::runtime_error(blobs.error());
        return std::make_unique<DriveModel>(std::move(*blobs), DriveOptions{});
    }
    void write_state(const std::string& text) { std::ofstream(state_) << text; }
    std::string read_state() {
        std::ifstream in(state_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tirva::testing::TempDir dir_;
    std::filesystem::path state_ = dir_.path() / "drive.json";
};

TEST_F(DriveStateTest, ALoadedDriveGoesOnWhereTheSavedOneStopped) {
    auto saved = new_drive();
    saved->add_user("ann@example.com", "secret");
    ASSERT_TRUE(saved->write_file("Docs/a.txt", "alpha"));
    std::uint64_t old_cursor = saved->latest_cursor();
    ASSERT_TRUE(saved->write_file("Docs/b.txt", "beta"));
    ASSERT_TRUE(saved->rename_at("Docs/a.txt", "renamed.txt"));
    ASSERT_TRUE(saved->remove_at("Docs/b.txt"));
    saved->expire_cursors(1);
    DeviceToken token = saved->issue_token("ann@example.com", "laptop").value();
    ASSERT_TRUE(saved->save(state_));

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
    EXPECT_EQ(loaded->latest_cursor(), saved->latest_cursor() + 1);
    EXPECT_EQ(fresh.etag, "v" + std::to_string(loaded->latest_cursor()));
}

TEST_F(DriveStateTest, AFileThatIsNotASavedDriveIsRefusedAndChangesNothing) {
    auto drive = new_drive();
    ASSERT_TRUE(drive->write_file("a.txt", "alpha"));
    ASSERT_TRUE(drive->save(state_));
    const std::string good = read_state();
    const std::string missing_hash(64, 'e');

    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        auto at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("no " + from + " in " + good);
        return text.replace(at, from.size(), to);
    };
    auto folder = [](const std::string& id, const std::string& parent, const std::string& name) {
        return R"({"id":")" + id + R"(","parentId":)" + parent + R"(,"kind":"folder","name":")" +
               name +
               R"(","mimeType":null,"sizeBytes":0,"contentHash":null,"etag":"v1","updatedAt":"x"})";
    };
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
        {"token hash not hex",
         edited(
             R"("devices":[])",
             R"("devices":[{"tokenHash":"..","deviceId":"d","email":"e","name":"n","platform":"p"}])"),
         "tokenHash"},
    };
    for (const auto& c : cases) {
        write_state(c.text);
        auto other = new_drive();
        ASSERT_TRUE(other->write_file("kept.txt", "k"));
        auto loaded = other->load(state_);
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_NE(loaded.error().find(state_.string()), std::string::npos) << loaded.error();
        EXPECT_NE(loaded.error().find(c.reason), std::string::npos)
            << c.what << ": " << loaded.error();
        EXPECT_TRUE(other->node_at("kept.txt")) << c.what;
        EXPECT_EQ(other->latest_cursor(), 1u) << c.what;
    }
}

}  // namespace
}  // namespace tirva::fakedrive

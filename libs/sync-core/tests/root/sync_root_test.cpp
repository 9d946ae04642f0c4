// Opening the sync root against each state of the store's record and of the folder: which
// folders sync on, which reset the workspace's state, and which are refused without a change;
// then the check that the folder at the root's path is still the one held open.
#include "root/sync_root.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "engine.hpp"
#include "store/store_test_support.hpp"
#include "support/drive_fixture.hpp"

namespace tirva::sync::testing {
namespace {

using ::testing::HasSubstr;

// The folder's device and inode numbers as text, in the form the store records. A failed stat is
// reported but text is still returned, so call it while the folder exists.
std::string identity_of(const std::filesystem::path& folder) {
    struct stat status {};
    EXPECT_EQ(::stat(folder.c_str(), &status), 0);
    return file_id_text(status.st_dev, status.st_ino);
}

// A store that has synced `root` (one node row, one journal op, a cursor) and the folder, with
// one file; each case then changes the record or the folder.
struct Scene {
    // The order of the fields matters: the paths and the store are built from dir, and in reverse
    // order the store is closed before the temporary folder goes away.
    TempDir dir;
    std::filesystem::path root = dir.mkdir("root");
    std::filesystem::path marker_file = root / ".zavik-tmp/root-marker";
    Store store = StoreFixture::open_or_throw(dir / "sync.db");

    // These amounts are what the tests read later to tell the outcomes apart: one row, cursor
    // "c-1" and one pending op when the state is kept, none of them after a reset. No identity or
    // marker is recorded yet.
    Scene() {
        dir.write("root/a.txt", "a");
        EXPECT_TRUE(store.upsert_workspace("drive", "Tirva Drive", root.string()));
        EXPECT_TRUE(store.set_workspace_cursor("drive", "c-1"));
        EXPECT_TRUE(store.upsert_node(sample_node("drive", "n1")));
        EXPECT_TRUE(store.journal_op_enqueue("drive", "upload", "n1", "{}"));
    }

    // The store records `file_id` and `marker` (NULL when absent) as the root.
    void record(const std::string& file_id, const std::optional<std::string>& marker) {
        // Writes both columns directly, so a case can record a pair that an opening would not have
        // left. There is no WHERE, as the scene has a single workspace.
        RawDb(dir / "sync.db")
            .exec("UPDATE sync_workspaces SET root_file_id = '" + file_id +
                  "', root_marker = " + (marker ? "'" + *marker + "'" : std::string("NULL")));
    }
    // Changes the folder only; the store's record stays as it is, which lets a case make the two
    // disagree.
    void mark(const std::string& marker) {
        dir.write("root/.zavik-tmp/root-marker", marker + "\n");
    }

    // Drops the one newline that ends the file, so the result compares directly with the store's
    // root_marker. Without a readable file it gives nullopt.
    std::optional<std::string> marker_in_folder() {
        auto text = read_file(marker_file);
        if (text && text->ends_with('\n')) text->pop_back();
        return text;
    }
    // Returns a copy, so a row read before the opening stays as it was for the comparison
    // afterwards. The workspace must exist, as it does once the constructor has run.
    WorkspaceRow workspace() { return *store.get_workspace("drive").value(); }
    std::size_t rows() { return store.list_nodes("drive").value().size(); }
};

TEST(SyncRoot, EachRecordAndFolderSyncsOnResetsOrIsRefused) {
    // Kept leaves rows, cursor and journal in place, Reset drops all three and records the folder
    // anew, and Refused gives an error and leaves the store's state as it was.
    enum class Outcome { Kept, Reset, Refused };
    const struct {
        const char* name;
        std::function<void(Scene&)> set_up;
        // Passed to open_sync_root. It turns some refusals into resets, but does not reset a
        // folder that matches the record, nor rescue one that cannot be opened or whose marker
        // cannot be read.
        bool chosen;
        Outcome outcome;
        std::string error;  // part of the refusal's text
    } cases[] = {
        {"the recorded marker and identity",
         [](Scene& s) {
             s.mark("m");
             s.record(identity_of(s.root), "m");
         },
         false, Outcome::Kept, ""},
        {"chosen again, the same folder",
         [](Scene& s) {
             s.mark("m");
             s.record(identity_of(s.root), "m");
         },
         true, Outcome::Kept, ""},
        {"another marker",
         [](Scene& s) {
             // The directory is the recorded one, yet the differing marker alone makes it another
             // folder.
             s.mark("other");
             s.record(identity_of(s.root), "m");
         },
         false, Outcome::Reset, ""},
        {"the recorded marker in another directory (a copy)",
         [](Scene& s) {
             s.mark("m");
             // "1:1" stands for a directory other than the scene's. A copied folder brings the
             // marker file with it, so a matching marker is not enough when the identity differs.
             s.record("1:1", "m");
         },
         false, Outcome::Reset, ""},
        {"no marker where one is recorded", [](Scene& s) { s.record(identity_of(s.root), "m"); },
         false, Outcome::Refused, "has lost its identity marker .zavik-tmp/root-marker"},
        {"no marker where one is recorded, chosen again",
         [](Scene& s) { s.record(identity_of(s.root), "m"); }, true, Outcome::Reset, ""},
        {"no marker where one is recorded, at another path than the recorded one",
         [](Scene& s) {
             s.record(identity_of(s.root), "m");
             // Moves the recorded path away from the one opened below. A missing marker is refused
             // at the recorded path, but at a different path the folder counts as a new one and
             // resets.
             ASSERT_TRUE(s.store.upsert_workspace("drive", "Tirva Drive", "/elsewhere"));
         },
         false, Outcome::Reset, ""},
        {"a marker that cannot be read",
         [](Scene& s) {
             // A directory at the marker's path makes reading it fail even for root, whom file
             // permissions would not stop. An unreadable marker is not a missing one, so choosing
             // the folder again does not help.
             std::filesystem::create_directories(s.marker_file);
             s.record(identity_of(s.root), "m");
         },
         true, Outcome::Refused, "its identity marker .zavik-tmp/root-marker cannot be read"},
        {"a store from before markers, the recorded identity",
         [](Scene& s) { s.record(identity_of(s.root), std::nullopt); }, false, Outcome::Kept, ""},
        {"a store from before markers, another identity",
         [](Scene& s) { s.record("1:1", std::nullopt); }, false, Outcome::Reset, ""},
        {"a store from before markers, an empty folder",
         [](Scene& s) {
             // The scene wrote no marker, so without a.txt the folder is truly empty. The identity
             // still matches; it is the store's one row against an empty folder that brings the
             // refusal.
             std::filesystem::remove(s.root / "a.txt");
             s.record(identity_of(s.root), std::nullopt);
         },
         false, Outcome::Refused, "is empty while earlier syncs left items in it"},
        {"a store from before markers, an empty folder chosen again",
         [](Scene& s) {
             std::filesystem::remove(s.root / "a.txt");
             s.record(identity_of(s.root), std::nullopt);
         },
         true, Outcome::Reset, ""},
        {"a missing folder",
         [](Scene& s) {
             // The identity has to be read before the folder is removed, since there is nothing to
             // stat afterwards.
             s.record(identity_of(s.root), "m");
             std::filesystem::remove_all(s.root);
         },
         true, Outcome::Refused, "cannot be opened (No such file or directory (os error 2))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and store for each case, so that a reset or a damaged marker cannot reach
        // the next one.
        Scene s;
        c.set_up(s);
        // Taken after set_up, so that the comparisons show what the opening did and not what the
        // case prepared.
        const auto before = s.workspace();
        const auto marker_before = s.marker_in_folder();

        const auto opened = open_sync_root(s.store, s.root, c.chosen);

        if (c.outcome == Outcome::Refused) {
            ASSERT_FALSE(opened);
            EXPECT_THAT(opened.error().message(), HasSubstr(s.root.string()));
            EXPECT_THAT(opened.error().message(), HasSubstr(c.error));
            EXPECT_EQ(s.workspace(), before);
            EXPECT_EQ(s.rows(), 1u);
            // In the unreadable case a directory stands in the marker's place, so there is no
            // marker text to compare.
            if (!c.error.contains("cannot be read")) {
                EXPECT_EQ(s.marker_in_folder(), marker_before);
            }
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().message();
        const auto marker = s.marker_in_folder();
        // A successful opening leaves a marker even where there was none, as in the store from
        // before markers whose state is kept.
        ASSERT_TRUE(marker);
        // A reset takes over the folder's own marker too: "other" stays in the file and replaces
        // "m" in the store.
        if (marker_before) {
            EXPECT_EQ(marker, marker_before) << "a folder's marker is kept";
        }
        const auto after = s.workspace();
        // The record matches the folder after either outcome, so a recorded "1:1" has become the
        // real identity and the next opening finds a match.
        EXPECT_EQ(after.root_file_id, identity_of(s.root));
        EXPECT_EQ(after.root_marker, marker);
        EXPECT_EQ(after.local_root, s.root.string());
        EXPECT_EQ(opened->identity(), (RootIdentity{identity_of(s.root), *marker}));
        const bool kept = c.outcome == Outcome::Kept;
        // Rows, cursor and journal have to go together: with the rows gone, a cursor left behind
        // would start the feed after items the store no longer knows.
        EXPECT_EQ(s.rows(), kept ? 1u : 0u);
        EXPECT_EQ(after.cursor, kept ? std::optional<std::string>("c-1") : std::nullopt);
        EXPECT_EQ(s.store.journal_pending_ops("drive").value().size(), kept ? 1u : 0u);
    }
}

TEST(SyncRoot, AFirstOpeningRecordsTheFolderAndTheNextSyncsOn) {
    TempDir dir;
    const auto root = dir.mkdir("root");
    auto store = StoreFixture::open_or_throw(dir / "sync.db");
    // The store has no workspace yet, so this call has to create the row as well as the marker.
    const auto first = open_sync_root(store, root, false);
    ASSERT_TRUE(first) << first.error().message();
    const auto workspace = store.get_workspace("drive").value();
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->name, kDriveWorkspaceName);
    EXPECT_EQ(workspace->root_marker, first->identity().marker);
    EXPECT_EQ(first->identity().marker.size(), 36u) << "a random id";
    // Added so that a wrong reset in the second opening would show as a count of 0.
    ASSERT_TRUE(store.upsert_node(sample_node("drive", "n1")));
    // The folder holds nothing but its marker while the store has a row. That is no refusal,
    // because the marker and identity match; emptiness counted above only where no marker was
    // recorded.
    const auto second = open_sync_root(store, root, false);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->identity(), first->identity());
    EXPECT_EQ(store.list_nodes("drive").value().size(), 1u);
}

TEST(SyncRoot, VerifyFindsAFolderSwappedOrAMarkerLostSinceTheOpening) {
    // The full text is compared, so the cases also tell which of the two refusals was given.
    const auto swapped = [](const std::filesystem::path& root) {
        return "io error: sync folder " + root.string() +
               " was replaced, moved or unmounted during the sync; the pass stops before "
               "deleting anything";
    };
    const struct {
        const char* name;
        std::function<void(Scene&)> change;
        std::function<std::string(const Scene&)> error;  // empty: still the same folder
    } cases[] = {
        {"nothing changed", [](Scene&) {}, [](const Scene&) { return std::string(); }},
        {"renamed away and replaced by an empty folder",
         [](Scene& s) {
             // Renamed and not deleted: while the old directory exists its inode number cannot be
             // handed to the new one, so the identities surely differ.
             std::filesystem::rename(s.root, s.dir / "away");
             std::filesystem::create_directory(s.root);
         },
         [&](const Scene& s) { return swapped(s.root); }},
        {"moved away", [](Scene& s) { std::filesystem::rename(s.root, s.dir / "away"); },
         [&](const Scene& s) { return swapped(s.root); }},
        {"its marker removed", [](Scene& s) { std::filesystem::remove(s.marker_file); },
         [](const Scene& s) {
             // Here the directory is still the same and only the marker is gone. The replaced
             // folder above has no marker either but gets the other message, so a differing
             // identity is reported ahead of a lost marker.
             return "io error: sync folder " + s.root.string() +
                    " has lost its identity marker .zavik-tmp/root-marker: it is not the folder "
                    "synced so far, or the disk that holds it is not mounted; nothing is synced "
                    "or deleted until it is back, or until the folder is chosen again in the "
                    "settings";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // Nothing is recorded about the root yet, so this opening writes the marker that one of
        // the cases then removes.
        const auto opened = open_sync_root(s.store, s.root, false);
        ASSERT_TRUE(opened) << opened.error().message();
        c.change(s);
        // Looks at the path again after the change, against the identity and marker taken at the
        // opening.
        const auto verified = opened->verify();
        // Success is turned into the empty text, so one comparison covers both results and a
        // mismatch prints the message.
        EXPECT_EQ(verified ? std::string() : verified.error().message(), c.error(s));
    }
}

}  // namespace
}  // namespace tirva::sync::testing

// The drive that the local drive server serves: nodes, the change feed, upload sessions,
// accounts with their sign-in sessions, device tokens and one-time sign-in codes.
// Metadata lives in memory and can be saved to a file and loaded back; file contents live in a
// BlobStore. Every member is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/fakedrive/blob_store.hpp"

namespace tirva::fakedrive {

enum class NodeKind { File, Folder };
enum class ChangeOp { Upsert, Delete };

struct Node {
    std::string id;
    std::optional<std::string> parent_id;  // absent directly under the drive's root
    NodeKind kind = NodeKind::File;
    std::string name;
    std::optional<std::string> mime_type;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> content_hash;  // files only
    std::string etag;                         // changes with every content or metadata change
    std::string updated_at;
};

struct Change {
    std::uint64_t seq = 0;
    ChangeOp op = ChangeOp::Upsert;
    Node node;  // the node after the change; for a deletion, as it was
    std::string path;
    std::optional<std::string> old_path;  // for a rename or a move
};

struct ChangesPage {
    std::vector<Change> changes;
    std::uint64_t next_cursor = 0;
    bool has_more = false;
    std::uint64_t latest = 0;
};

struct SnapshotPage {
    std::vector<Node> items;
    std::optional<std::string> next_page_token;
    std::uint64_t cursor = 0;
};

// What an upload or a write by path did: the file as it is now, and the file as it was just
// before when the write replaced one.
struct UploadResult {
    Node node;
    std::optional<Node> replaced;
};

// A content already filed in the drive's blob store, with its hash and size.
struct StoredContent {
    std::string hash;
    std::uint64_t size = 0;
};

struct UploadSessionInfo {
    std::string upload_id;
    std::uint64_t part_size = 0;
};

struct DeviceToken {
    std::string device_id;
    std::string token;
    std::string expires_at;
    std::string organization_id;
    std::string organization_name;
};

// A node with its path from the drive's root ("Docs/a.txt").
struct TreeEntry {
    std::string path;
    Node node;
};

// Why a request was refused: the HTTP status to answer and the text of the answer's body.
struct Refusal {
    int status = 400;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

template <typename T>
using Result = std::expected<T, Refusal>;

struct DriveOptions {
    std::string organization_id = "org-local";
    std::string organization_name = "Local Drive";
    std::uint64_t part_size = 8 * 1024 * 1024;  // what upload sessions ask the client to send
    std::size_t snapshot_page_size = 500;
    std::size_t feed_retention = 0;  // changes kept in the feed; 0 keeps every change
};

class DriveModel {
  public:
    // The sequence number of the last change the drive can make; a change beyond it is refused
    // (507) rather than numbered from 0 again, which would send cursors backwards. A saved
    // lastSeq of UINT64_MAX leaves no room for another change and is refused at load; stopping
    // one short of it, the drive never saves a state that would not load again.
    static constexpr std::uint64_t kLastSeq = UINT64_MAX - 1;

    DriveModel(BlobStore blobs, DriveOptions options);

    const BlobStore& blobs() const { return blobs_; }
    const DriveOptions& options() const { return options_; }

    // Accounts and sign-in. The first user added is the one the browser sign-in approves.
    void add_user(const std::string& email, const std::string& password);
    // The session id that the sign-in cookie carries.
    [[nodiscard]] Result<std::string> sign_in(const std::string& email,
                                              const std::string& password);
    [[nodiscard]] Result<DeviceToken> device_token(const std::string& session_id,
                                                   const std::string& name,
                                                   const std::string& platform);
    // Registers a device for `email` without a sign-in, for tests and benchmarks.
    [[nodiscard]] Result<DeviceToken> issue_token(const std::string& email,
                                                  const std::string& device_name);
    // Approves a browser sign-in and gives its one-time code (valid for ten minutes).
    [[nodiscard]] Result<std::string> authorize(const std::string& code_challenge,
                                                const std::string& device_name,
                                                const std::string& platform);
    // The code is used up by the first attempt, whether the verifier matches or not.
    [[nodiscard]] Result<DeviceToken> exchange_code(const std::string& code,
                                                    const std::string& code_verifier);
    bool token_valid(std::string_view token) const;

    // The drive as a signed-in client sees it.
    [[nodiscard]] Result<SnapshotPage> snapshot(const std::optional<std::string>& page_token) const;
    [[nodiscard]] Result<ChangesPage> changes(std::uint64_t cursor, std::uint32_t limit) const;
    [[nodiscard]] Result<Node> node(const std::string& id) const;
    [[nodiscard]] Result<Node> create_folder(const std::optional<std::string>& parent_id,
                                             const std::string& name);
    [[nodiscard]] Result<Node> rename(const std::string& id, const std::string& name);
    [[nodiscard]] Result<Node> move(const std::string& id,
                                    const std::optional<std::string>& parent_id);
    // Removes the node and, for a folder, its whole subtree.
    [[nodiscard]] Result<void> remove(const std::string& id);
    // Without `create_only` an existing file of that name is replaced.
    [[nodiscard]] Result<UploadResult> upload(const std::optional<std::string>& parent_id,
                                              const std::string& name,
                                              const std::string& claimed_hash,
                                              std::string_view bytes, bool create_only);
    // The same with a content already received into the blob store (a streamed body).
    [[nodiscard]] Result<UploadResult> upload(const std::optional<std::string>& parent_id,
                                              const std::string& name,
                                              const std::string& claimed_hash,
                                              const StoredContent& content, bool create_only);
    // `if_match` is the ETag without quotes, or "*"; absent matches any version.
    [[nodiscard]] Result<Node> overwrite(const std::string& id,
                                         const std::optional<std::string>& if_match,
                                         const std::string& claimed_hash, std::string_view bytes);
    [[nodiscard]] Result<Node> overwrite(const std::string& id,
                                         const std::optional<std::string>& if_match,
                                         const std::string& claimed_hash,
                                         const StoredContent& content);
    [[nodiscard]] Result<UploadSessionInfo> create_upload_session(
        const std::string& name, const std::optional<std::string>& parent_id,
        std::uint64_t size_bytes, const std::optional<std::string>& mime_type, bool overwrite);
    // Gives the part numbers held so far, in ascending order.
    [[nodiscard]] Result<std::vector<std::uint32_t>> put_part(const std::string& upload_id,
                                                              std::uint32_t part,
                                                              std::string_view bytes);
    [[nodiscard]] Result<UploadResult> complete_upload(const std::string& upload_id,
                                                       const std::string& claimed_hash);
    [[nodiscard]] Result<void> abort_upload(const std::string& upload_id);

    // Another client of the same drive, addressing nodes by path ("Docs/a.txt").
    // Missing folders on the way are created.
    [[nodiscard]] Result<Node> make_folders(const std::string& path);
    // Creates the file or replaces its content.
    [[nodiscard]] Result<Node> write_file(const std::string& path, std::string_view content);
    // The same in one step under the lock, telling which file it replaced: a caller learns
    // exactly what its write overwrote even while other clients change the drive.
    [[nodiscard]] Result<UploadResult> put_file(const std::string& path, std::string_view content);
    // The same with `size` generated bytes (see BlobStore::put_generated), for large files.
    [[nodiscard]] Result<UploadResult> put_generated_file(const std::string& path,
                                                          std::uint64_t size);
    [[nodiscard]] Result<Node> rename_at(const std::string& path, const std::string& name);
    // An empty `parent_path` moves the node to the drive's root.
    [[nodiscard]] Result<Node> move_at(const std::string& path, const std::string& parent_path);
    // Removes the node with its subtree in one step; gives the removed nodes with the paths
    // they had, children before their folder.
    [[nodiscard]] Result<std::vector<TreeEntry>> remove_at(const std::string& path);
    [[nodiscard]] Result<Node> node_at(const std::string& path) const;

    // Every node, ordered by path.
    std::vector<TreeEntry> tree() const;
    std::uint64_t latest_cursor() const;
    // Drops the changes up to `up_to` (default: all), so that older cursors answer 410.
    // Gives the oldest cursor still served.
    std::uint64_t expire_cursors(std::optional<std::uint64_t> up_to);

    // Writes the nodes, the change feed and the devices to `file`, whole or not at all, so that
    // a later server goes on with the same drive and the same device tokens. Accounts, sign-in
    // sessions, pending codes and upload sessions are not saved; contents stay in the blobs.
    [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& file) const;
    // Replaces the nodes, the feed and the devices with those saved in `file`. A file that is
    // not such a save, or that names a content missing from the blob store, is refused with a
    // reason that names it, and the drive stays as it was.
    [[nodiscard]] std::expected<void, std::string> load(const std::filesystem::path& file);

  private:
    struct Device {
        std::string device_id;
        std::string email;
        std::string name;
        std::string platform;
    };
    struct PendingCode {
        std::string code_challenge;
        std::string email;
        std::string device_name;
        std::string platform;
        std::chrono::steady_clock::time_point expires;
    };
    struct UploadSession {
        std::string name;
        std::optional<std::string> parent_id;
        std::uint64_t size_bytes = 0;
        std::optional<std::string> mime_type;
        bool overwrite = false;
        std::uint32_t part_count = 0;
        std::set<std::uint32_t> received;
    };

    // Writes the stored blob `hash` as the file at `path`; takes the lock itself.
    [[nodiscard]] Result<UploadResult> write_blob(const std::string& path, const std::string& hash,
                                                  std::uint64_t size);

    // Helpers below require `mutex_` held. The *_locked ones are the public operations of
    // the same name, for the operations that run them as one of their steps.
    [[nodiscard]] Result<Node> create_folder_locked(const std::optional<std::string>& parent_id,
                                                    const std::string& name) TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<Node> rename_locked(const std::string& id, const std::string& name)
        TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<Node> move_locked(const std::string& id,
                                           const std::optional<std::string>& parent_id)
        TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<std::vector<TreeEntry>> remove_locked(const std::string& id)
        TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<DeviceToken> register_device(const std::string& email,
                                                      const std::string& name,
                                                      const std::string& platform)
        TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<const Node*> find(const std::string& id) const TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<void> check_parent(const std::optional<std::string>& parent_id) const
        TIRVA_REQUIRES(mutex_);
    const Node* child_named(const std::optional<std::string>& parent_id,
                            const std::string& name) const TIRVA_REQUIRES(mutex_);
    std::string path_of(const Node& node) const TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<const Node*> resolve(const std::string& path) const TIRVA_REQUIRES(mutex_);
    // Refuses when `count` more changes would go beyond kLastSeq.
    [[nodiscard]] Result<void> room_for(std::uint64_t count) const TIRVA_REQUIRES(mutex_);
    // Creates the missing folders of `names`, once there is room for them and for the
    // `changes_after` that the caller makes next; gives the id of the last one.
    [[nodiscard]] Result<std::optional<std::string>> ensure_folders(
        const std::vector<std::string>& names, std::uint64_t changes_after) TIRVA_REQUIRES(mutex_);
    Node& insert(Node node) TIRVA_REQUIRES(mutex_);
    // Appends the change; an upsert first gives the node its new ETag and update time. The
    // caller has checked room_for first.
    void record(ChangeOp op, Node& node, std::optional<std::string> old_path)
        TIRVA_REQUIRES(mutex_);
    [[nodiscard]] Result<UploadResult> put_content(const std::optional<std::string>& parent_id,
                                                   const std::string& name, const std::string& hash,
                                                   std::uint64_t size,
                                                   const std::optional<std::string>& mime,
                                                   bool replace_existing) TIRVA_REQUIRES(mutex_);

    BlobStore blobs_;       // used outside `mutex_`: each write has a scratch file of its own
    DriveOptions options_;  // never changes

    // Guards every member below it.
    mutable common::Mutex mutex_;
    std::map<std::string, Node> nodes_ TIRVA_GUARDED_BY(mutex_);
    // Children of each folder by name; the drive's root is the key "".
    std::map<std::string, std::map<std::string, std::string>> children_ TIRVA_GUARDED_BY(mutex_);
    std::deque<Change> feed_ TIRVA_GUARDED_BY(mutex_);
    std::uint64_t last_seq_ TIRVA_GUARDED_BY(mutex_) = 0;
    std::uint64_t horizon_ TIRVA_GUARDED_BY(mutex_) = 0;  // cursors below this answer 410

    std::map<std::string, std::string> passwords_ TIRVA_GUARDED_BY(mutex_);  // by e-mail
    std::string authorize_email_ TIRVA_GUARDED_BY(mutex_);
    std::map<std::string, std::string> sessions_ TIRVA_GUARDED_BY(mutex_);  // session id to e-mail
    std::map<std::string, Device> devices_ TIRVA_GUARDED_BY(mutex_);  // by SHA-256 of the token
    std::map<std::string, PendingCode> codes_ TIRVA_GUARDED_BY(mutex_);
    std::map<std::string, UploadSession> uploads_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::fakedrive

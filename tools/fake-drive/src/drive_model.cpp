/*
 * Models a drive in memory as a tree of nodes plus a numbered feed of its changes, while file
 * bytes stay in the blob store. An edit first makes its checks, asks room_for whether the change
 * counter has numbers left, then alters nodes_ and children_, and record gives the change its
 * number and feed entry. One mutex guards this state: the outer methods take it, the _locked ones
 * and the helpers at the end expect it held. Clients page through snapshot, then pass its cursor
 * to changes, and start over on a 410.
 */
#include "tirva/fakedrive/drive_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "node_names.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::fakedrive {
namespace fs = std::filesystem;
namespace {

using common::Lock;

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::uint32_t kMaxChangesPerPage = 1000;
constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr auto kTokenLifetime = std::chrono::hours(24 * 30);

// Returns the unexpected part alone, which converts to a Result of whatever type the calling
// method has.
std::unexpected<Refusal> refuse(int status, std::string message) {
    return std::unexpected(Refusal{status, std::move(message)});
}

// Works in whole milliseconds and splits them for the two halves of the text: 1500 ms after the
// epoch gives 1970-01-01T00:00:01.500Z.
std::string utc_text(std::chrono::system_clock::time_point when) {
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                       millis % 1000);
}

std::string now_text() { return utc_text(std::chrono::system_clock::now()); }

// Random ids and secrets. The operating system's random source failing is a fault of the
// machine, not of a request, so it is reported as an internal error.
[[nodiscard]] Result<std::string> random_secret() {
    auto bytes = common::random_bytes(32);
    if (!bytes) return refuse(500, "no random bytes: " + bytes.error());
    return common::base64url_encode(*bytes);
}

[[nodiscard]] Result<std::string> new_id() {
    auto id = common::uuid_v4();
    if (!id) return refuse(500, "no random bytes: " + id.error());
    return *id;
}

// Empty pieces are skipped, so "/a//b/" gives a and b, and a path of slashes alone is refused as
// empty. Since each name passes check_name, ".." is refused and not followed upwards.
[[nodiscard]] Result<std::vector<std::string>> split_path(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            std::string name = path.substr(start, end - start);
            if (auto bad = check_name(name)) return std::unexpected(*bad);
            names.push_back(std::move(name));
        }
        start = end + 1;
    }
    if (names.empty()) return refuse(400, "path is empty");
    return names;
}

// The S256 challenge of a PKCE verifier: base64url of the SHA-256 digest of its characters.
std::string s256_challenge(const std::string& verifier) {
    return common::base64url_encode(common::sha256_digest(verifier));
}

// Nodes at the top level have no parent id. They share one key in children_, so the top level is
// looked up like a folder.
std::string key_of(const std::optional<std::string>& parent_id) { return parent_id.value_or(""); }

}  // namespace

std::optional<Refusal> check_name(const std::string& name) {
    if (name.empty()) return Refusal{400, "name is empty"};
    if (name == "." || name == "..") return Refusal{400, "name may not be . or .."};
    // The limit counts bytes and not characters: 128 letters of two bytes each make 256 and are
    // refused.
    if (name.size() > kMaxNameBytes) return Refusal{400, "name is longer than 255 bytes"};
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
        return Refusal{400, "name may not contain '/' or NUL"};
    }
    if (!common::is_valid_utf8(name)) return Refusal{400, "name is not valid UTF-8"};
    return std::nullopt;
}

DriveModel::DriveModel(BlobStore blobs, DriveOptions options)
    : blobs_(std::move(blobs)), options_(std::move(options)) {}

// ---- accounts and sign-in ----

void DriveModel::add_user(const std::string& email, const std::string& password) {
    Lock lock(mutex_);
    passwords_[email] = password;
    // The first account added is the one authorize signs in; later ones do not change that. Adding
    // an email again replaces its password.
    if (authorize_email_.empty()) authorize_email_ = email;
}

Result<std::string> DriveModel::sign_in(const std::string& email, const std::string& password) {
    Lock lock(mutex_);
    auto user = passwords_.find(email);
    if (user == passwords_.end() || user->second != password) {
        // An unknown email and a wrong password get the same answer, so the caller cannot tell
        // which it was.
        return refuse(401, "invalid email or password");
    }
    auto session_id = random_secret();
    if (session_id) sessions_[*session_id] = email;
    return session_id;
}

Result<DeviceToken> DriveModel::device_token(const std::string& session_id, const std::string& name,
                                             const std::string& platform) {
    Lock lock(mutex_);
    auto session = sessions_.find(session_id);
    if (session == sessions_.end()) return refuse(401, "not signed in");
    // The session stays open, so one sign-in can register several devices.
    return register_device(session->second, name, platform);
}

// Registers a device without a password or session; the account only has to exist.
Result<DeviceToken> DriveModel::issue_token(const std::string& email,
                                            const std::string& device_name) {
    Lock lock(mutex_);
    if (!passwords_.contains(email)) return refuse(404, "no such user");
    return register_device(email, device_name, "test");
}

Result<std::string> DriveModel::authorize(const std::string& code_challenge,
                                          const std::string& device_name,
                                          const std::string& platform) {
    // An S256 challenge is the base64url form of a SHA-256 digest: 43 characters.
    bool well_formed =
        code_challenge.size() == 43 &&
        std::all_of(code_challenge.begin(), code_challenge.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
    if (!well_formed) return refuse(400, "invalid code_challenge");
    Lock lock(mutex_);
    if (authorize_email_.empty()) return refuse(409, "no user to sign in");
    auto code = random_secret();
    if (!code) return code;
    // The code is tied to the challenge here, and exchange_code later asks for the verifier that
    // hashes to it. The deadline uses the steady clock, so setting the system time neither
    // shortens nor extends it.
    codes_[*code] = PendingCode{code_challenge, authorize_email_, device_name, platform,
                                std::chrono::steady_clock::now() + kCodeLifetime};
    return code;
}

Result<DeviceToken> DriveModel::exchange_code(const std::string& code,
                                              const std::string& code_verifier) {
    Lock lock(mutex_);
    auto found = codes_.find(code);
    if (found == codes_.end()) return refuse(401, "invalid or expired code");
    // The code is taken out before the remaining checks, so it works at most once: an exchange
    // that fails on the deadline or the verifier uses it up as well.
    PendingCode pending = std::move(found->second);
    codes_.erase(found);
    if (std::chrono::steady_clock::now() > pending.expires) {
        return refuse(401, "invalid or expired code");
    }
    if (s256_challenge(code_verifier) != pending.code_challenge) {
        return refuse(401, "code_verifier does not match");
    }
    return register_device(pending.email, pending.device_name, pending.platform);
}

bool DriveModel::token_valid(std::string_view token) const {
    Lock lock(mutex_);
    // devices_ is keyed by the token's hash, so the token is hashed the same way as in
    // register_device before the lookup.
    return devices_.contains(common::sha256_hex(token));
}

// Each call makes a new device with its own id and token, even for a name already registered. The
// returned DeviceToken is the only place where the token itself appears, as it cannot be got back
// from the hash.
Result<DeviceToken> DriveModel::register_device(const std::string& email, const std::string& name,
                                                const std::string& platform) {
    auto device_id = TIRVA_TRY(new_id());
    auto token = TIRVA_TRY(random_secret());
    // Only the token's hash is kept, as a real server would.
    devices_[common::sha256_hex(token)] = Device{device_id, email, name, platform};
    return DeviceToken{device_id, token,
                       utc_text(std::chrono::system_clock::now() + kTokenLifetime),
                       options_.organization_id, options_.organization_name};
}

// ---- reading the drive ----

Result<SnapshotPage> DriveModel::snapshot(const std::optional<std::string>& page_token) const {
    Lock lock(mutex_);
    SnapshotPage page;
    page.cursor = last_seq_;
    std::string after;  // the id of the last node of the previous page
    if (page_token) {
        // The token is "<cursor>.<last id>": later pages keep the first page's cursor, so that
        // the feed replays whatever changed while the client was paging.
        auto dot = page_token->find('.');
        const char* begin = page_token->data();
        const char* end = begin + (dot == std::string::npos ? 0 : dot);
        // The digits have to run right up to the dot: "17.abc" gives cursor 17, while "17x.abc"
        // stops early and is refused. Without a dot the range is empty, and from_chars reports
        // that as an error.
        auto [stop, error] = std::from_chars(begin, end, page.cursor);
        if (dot == std::string::npos || dot == 0 || error != std::errc{} || stop != end) {
            return refuse(400, "invalid page token");
        }
        after = page_token->substr(dot + 1);
    }
    // Paging goes by id and not by position, so it carries on correctly even if the last node of
    // the previous page has been removed since. Id order has nothing to do with the tree: a child
    // may come before its parent.
    auto it = page_token ? nodes_.upper_bound(after) : nodes_.begin();
    for (; it != nodes_.end() && page.items.size() < options_.snapshot_page_size; ++it) {
        page.items.push_back(it->second);
    }
    // A token is given only while nodes remain. With a page size of 2, ids a, b, c and cursor 7,
    // the first page ends with "7.b" and the second holds c and has no token. The test for an
    // empty page guards back().
    if (it != nodes_.end() && !page.items.empty()) {
        page.next_page_token = fmt::format("{}.{}", page.cursor, page.items.back().id);
    }
    return page;
}

Result<ChangesPage> DriveModel::changes(std::uint64_t cursor, std::uint32_t limit) const {
    if (limit == 0) return refuse(400, "limit must be at least 1");
    // A larger limit is cut down and not refused, so a client must go by has_more and not by the
    // number of changes it got.
    limit = std::min(limit, kMaxChangesPerPage);
    Lock lock(mutex_);
    // A cursor this server never gave out counts as expired too: the client starts afresh.
    if (cursor < horizon_ || cursor > last_seq_) return refuse(410, "cursor expired");
    ChangesPage page;
    page.latest = last_seq_;
    page.next_cursor = cursor;
    // record appends with rising numbers, so the feed is sorted and a binary search finds the
    // first change after the cursor. A client that is up to date gets an empty page and its own
    // cursor back.
    auto it =
        std::upper_bound(feed_.begin(), feed_.end(), cursor,
                         [](std::uint64_t seq, const Change& change) { return seq < change.seq; });
    for (; it != feed_.end() && page.changes.size() < limit; ++it) {
        page.changes.push_back(*it);
        page.next_cursor = it->seq;
    }
    page.has_more = it != feed_.end();
    return page;
}

Result<Node> DriveModel::node(const std::string& id) const {
    Lock lock(mutex_);
    auto found = TIRVA_TRY(find(id));
    // Hands out a copy, because the pointer from find is good only while the lock is held.
    return *found;
}

std::vector<TreeEntry> DriveModel::tree() const {
    Lock lock(mutex_);
    std::vector<TreeEntry> entries;
    entries.reserve(nodes_.size());
    for (const auto& [id, node] : nodes_) entries.push_back({path_of(node), node});
    // Paths are compared byte by byte. A folder comes before its contents, but a sibling may fall
    // between them: "a", "a-b", "a/x", since '-' sorts before '/'.
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
    return entries;
}

std::uint64_t DriveModel::latest_cursor() const {
    Lock lock(mutex_);
    return last_seq_;
}

std::uint64_t DriveModel::expire_cursors(std::optional<std::uint64_t> up_to) {
    Lock lock(mutex_);
    // Without an argument everything up to the latest change expires, and a number beyond the
    // latest is cut to it. With last_seq_ at 10 and up_to at 4, changes up to 4 are dropped and
    // cursors below 4 are refused, while 4 still works. The horizon never moves back.
    std::uint64_t horizon = std::min(up_to.value_or(last_seq_), last_seq_);
    if (horizon > horizon_) horizon_ = horizon;
    while (!feed_.empty() && feed_.front().seq <= horizon_) feed_.pop_front();
    return horizon_;
}

// ---- changing the drive ----

Result<Node> DriveModel::create_folder(const std::optional<std::string>& parent_id,
                                       const std::string& name) {
    Lock lock(mutex_);
    return create_folder_locked(parent_id, name);
}

Result<Node> DriveModel::create_folder_locked(const std::optional<std::string>& parent_id,
                                              const std::string& name) {
    if (auto bad = check_name(name)) return std::unexpected(*bad);
    TIRVA_TRY(check_parent(parent_id));
    if (child_named(parent_id, name)) return refuse(409, "name already exists");
    // Asked before anything is altered, because record takes the next number without checking and
    // has no way to fail.
    TIRVA_TRY(room_for(1));
    auto id = TIRVA_TRY(new_id());
    Node folder;
    folder.id = id;
    folder.parent_id = parent_id;
    folder.kind = NodeKind::Folder;
    folder.name = name;
    // The reference is to the node inside nodes_, so the etag and time that record sets are kept
    // there and also show in the returned copy.
    Node& node = insert(std::move(folder));
    record(ChangeOp::Upsert, node, std::nullopt);
    return node;
}

Result<Node> DriveModel::rename(const std::string& id, const std::string& name) {
    Lock lock(mutex_);
    return rename_locked(id, name);
}

Result<Node> DriveModel::rename_locked(const std::string& id, const std::string& name) {
    if (auto bad = check_name(name)) return std::unexpected(*bad);
    TIRVA_TRY(find(id));
    Node& node = nodes_.at(id);
    // Giving a node the name it has is no change and adds nothing to the feed. This must come
    // before the lookup below, which would find the node itself and answer 409.
    if (node.name == name) return node;
    if (child_named(node.parent_id, name)) return refuse(409, "name already exists");
    TIRVA_TRY(room_for(1));
    // Taken before the name changes, since path_of reads the node as it stands. Nodes below a
    // renamed folder get no record of their own: they refer to their parent by id, so their paths
    // follow.
    std::string old_path = path_of(node);
    auto& siblings = children_[key_of(node.parent_id)];
    siblings.erase(node.name);
    siblings[name] = id;
    node.name = name;
    record(ChangeOp::Upsert, node, old_path);
    return node;
}

Result<Node> DriveModel::move(const std::string& id, const std::optional<std::string>& parent_id) {
    Lock lock(mutex_);
    return move_locked(id, parent_id);
}

Result<Node> DriveModel::move_locked(const std::string& id,
                                     const std::optional<std::string>& parent_id) {
    TIRVA_TRY(find(id));
    TIRVA_TRY(check_parent(parent_id));
    Node& node = nodes_.at(id);
    if (node.parent_id == parent_id) return node;
    // Walks from the new parent up to the top level. Meeting the node itself means it would end up
    // inside itself, and path_of, which climbs the same way, would then never finish.
    for (auto ancestor = parent_id; ancestor; ancestor = nodes_.at(*ancestor).parent_id) {
        if (*ancestor == id) return refuse(409, "cannot move a folder into itself");
    }
    if (child_named(parent_id, node.name)) return refuse(409, "name already exists");
    TIRVA_TRY(room_for(1));
    std::string old_path = path_of(node);
    // The entry moves from the old parent's table to the new one's before parent_id changes,
    // because the old table is found through it.
    children_[key_of(node.parent_id)].erase(node.name);
    children_[key_of(parent_id)][node.name] = id;
    node.parent_id = parent_id;
    record(ChangeOp::Upsert, node, old_path);
    return node;
}

Result<void> DriveModel::remove(const std::string& id) {
    Lock lock(mutex_);
    TIRVA_TRY(remove_locked(id));
    return {};
}

Result<std::vector<TreeEntry>> DriveModel::remove_locked(const std::string& id) {
    TIRVA_TRY(find(id));
    // Children before their folder, each with its own delete record.
    std::vector<std::string> order;
    // Copies the id at once: remove_at passes a reference into the very node that is erased below.
    // The walk lists each folder before its contents, so for a holding b holding c it gives a, b,
    // c, and going backwards removes c, b, a.
    std::vector<std::string> pending{id};
    while (!pending.empty()) {
        std::string next = pending.back();
        pending.pop_back();
        order.push_back(next);
        if (auto kids = children_.find(next); kids != children_.end()) {
            for (const auto& [name, child] : kids->second) pending.push_back(child);
        }
    }
    // Room for the whole subtree is asked for in one go, so a removal never stops halfway: three
    // nodes need three numbers.
    TIRVA_TRY(room_for(order.size()));
    std::vector<TreeEntry> removed;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Node node = nodes_.at(*it);
        // Recorded before the node is erased. Its ancestors are still there as well, since they
        // come later in this loop, and path_of needs them to build the full path.
        record(ChangeOp::Delete, node, std::nullopt);
        removed.push_back({path_of(node), node});
        children_[key_of(node.parent_id)].erase(node.name);
        // Drops the folder's own table of children, which is empty by now; for a file there is
        // none to drop.
        children_.erase(node.id);
        nodes_.erase(node.id);
    }
    return removed;
}

Result<UploadResult> DriveModel::upload(const std::optional<std::string>& parent_id,
                                        const std::string& name, const std::string& claimed_hash,
                                        std::string_view bytes, bool create_only) {
    if (auto bad = check_name(name)) return std::unexpected(*bad);
    // Stored before the lock is taken, so that writing a large file does not hold up other
    // requests. The name is checked first to spare that work for a request bound to fail.
    auto hash = blobs_.put(bytes);
    if (!hash) return refuse(500, hash.error());
    return upload(parent_id, name, claimed_hash, StoredContent{*hash, bytes.size()}, create_only);
}

Result<UploadResult> DriveModel::upload(const std::optional<std::string>& parent_id,
                                        const std::string& name, const std::string& claimed_hash,
                                        const StoredContent& content, bool create_only) {
    if (auto bad = check_name(name)) return std::unexpected(*bad);
    // The hash was worked out from the bytes as they were stored, so a difference means they are
    // not the ones the client meant to send. Nothing in the tree has changed at this point.
    if (content.hash != claimed_hash) return refuse(422, "content hash mismatch");
    Lock lock(mutex_);
    return put_content(parent_id, name, content.hash, content.size, std::nullopt, !create_only);
}

Result<Node> DriveModel::overwrite(const std::string& id,
                                   const std::optional<std::string>& if_match,
                                   const std::string& claimed_hash, std::string_view bytes) {
    auto hash = blobs_.put(bytes);
    if (!hash) return refuse(500, hash.error());
    return overwrite(id, if_match, claimed_hash, StoredContent{*hash, bytes.size()});
}

Result<Node> DriveModel::overwrite(const std::string& id,
                                   const std::optional<std::string>& if_match,
                                   const std::string& claimed_hash, const StoredContent& content) {
    if (content.hash != claimed_hash) return refuse(422, "content hash mismatch");
    Lock lock(mutex_);
    TIRVA_TRY(find(id));
    Node& node = nodes_.at(id);
    if (node.kind != NodeKind::File) return refuse(409, "not a file");
    // No if_match, or "*", accepts whatever version is there. Otherwise the etag must be the
    // current one: if two clients hold "v5" and the first one's write becomes change 6, the node
    // is at "v6" and the second gets 412.
    if (if_match && *if_match != "*" && *if_match != node.etag) {
        return refuse(412, "etag mismatch");
    }
    TIRVA_TRY(room_for(1));
    node.content_hash = content.hash;
    node.size_bytes = content.size;
    record(ChangeOp::Upsert, node, std::nullopt);
    return node;
}

Result<UploadSessionInfo> DriveModel::create_upload_session(
    const std::string& name, const std::optional<std::string>& parent_id, std::uint64_t size_bytes,
    const std::optional<std::string>& mime_type, bool overwrite) {
    if (auto bad = check_name(name)) return std::unexpected(*bad);
    std::uint64_t part_size = options_.part_size;
    // Rounds up without adding to size_bytes, which could overflow for huge sizes. With parts of 4
    // bytes, 10 bytes need 2 + 1 = 3 parts; 0 bytes need none, and such an upload can be completed
    // at once as an empty file.
    std::uint64_t part_count = size_bytes / part_size + (size_bytes % part_size != 0);
    if (part_count > UINT32_MAX) {
        return refuse(413, "sizeBytes needs more parts than can be numbered");
    }
    Lock lock(mutex_);
    TIRVA_TRY(check_parent(parent_id));
    // Refuses early, before the client sends any parts. put_content checks the same again at the
    // end, since the drive may have changed by then.
    if (const Node* existing = child_named(parent_id, name)) {
        if (existing->kind == NodeKind::Folder) return refuse(409, "a folder of that name exists");
        if (!overwrite) return refuse(412, "name already exists");
    }
    auto id = TIRVA_TRY(new_id());
    std::error_code error;
    fs::create_directories(blobs_.scratch_path(id), error);
    if (error) return refuse(500, "cannot create upload folder: " + error.message());
    // The session is entered only once its folder exists, because put_part relies on the folder
    // being there.
    uploads_[id] = UploadSession{name,      parent_id, size_bytes,
                                 mime_type, overwrite, static_cast<std::uint32_t>(part_count),
                                 {}};
    return UploadSessionInfo{id, part_size};
}

Result<std::vector<std::uint32_t>> DriveModel::put_part(const std::string& upload_id,
                                                        std::uint32_t part,
                                                        std::string_view bytes) {
    {
        Lock lock(mutex_);
        auto session = uploads_.find(upload_id);
        if (session == uploads_.end()) return refuse(404, "upload not found");
        const UploadSession& s = session->second;
        if (part < 1 || part > s.part_count) return refuse(400, "part number out of range");
        // All parts but the last are full, and the last holds the rest: for 10 bytes in parts of
        // 4, part 3 holds 10 - 2 * 4 = 2. The 64-bit cast keeps the product from being worked out
        // in 32 bits.
        std::uint64_t expected = part < s.part_count
                                     ? options_.part_size
                                     : s.size_bytes - std::uint64_t{part - 1} * options_.part_size;
        if (bytes.size() != expected) {
            return refuse(400, fmt::format("part {} must hold {} bytes", part, expected));
        }
    }
    // Written outside the lock; the rename makes a repeated part replace the earlier one whole.
    // Each call writes a temporary file of its own, so that repeats in flight at once do not
    // write into or rename away each other's.
    auto temp_id = TIRVA_TRY(new_id());
    fs::path folder = blobs_.scratch_path(upload_id);
    fs::path temp = folder / fmt::format("{}.{}.tmp", part, temp_id);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // An upload aborted or completed since the first check has lost its folder, so the file
        // cannot be opened.
        if (!out) return refuse(404, "upload not found");
    }
    std::error_code error;
    fs::rename(temp, folder / std::to_string(part), error);
    Lock lock(mutex_);
    // Looked up afresh, because the session may have ended while the lock was free. The part is
    // marked as received only now that its file is in place under its number.
    auto session = uploads_.find(upload_id);
    if (error || session == uploads_.end()) return refuse(404, "upload not found");
    session->second.received.insert(part);
    return std::vector<std::uint32_t>(session->second.received.begin(),
                                      session->second.received.end());
}

Result<UploadResult> DriveModel::complete_upload(const std::string& upload_id,
                                                 const std::string& claimed_hash) {
    UploadSession session;
    {
        Lock lock(mutex_);
        auto found = uploads_.find(upload_id);
        if (found == uploads_.end()) return refuse(404, "upload not found");
        // Works on a copy, so that the lock is free while the parts are read and joined, which may
        // take long.
        session = found->second;
    }
    // put_part lets in only numbers from 1 to part_count and a repeat counts once, so equal counts
    // mean that no part is missing.
    if (session.received.size() != session.part_count) {
        return refuse(400, "upload is missing parts");
    }
    auto writer = blobs_.begin();
    if (!writer) return refuse(500, writer.error());
    fs::path folder = blobs_.scratch_path(upload_id);
    // Joined by number, whatever order the parts arrived in. Returning early is enough to clean
    // up, as the Writer then removes its own file.
    for (std::uint32_t part = 1; part <= session.part_count; ++part) {
        if (auto added = writer->append_file(folder / std::to_string(part)); !added) {
            return refuse(404, "upload not found");
        }
    }
    auto hash = writer->commit();
    if (!hash) return refuse(500, hash.error());
    // The session stays after a mismatch: the client may send parts again or abort it.
    if (*hash != claimed_hash) return refuse(422, "content hash mismatch");
    Lock lock(mutex_);
    // The upload may have been aborted, or completed by another call, while the parts were being
    // joined. This check lets only one of two simultaneous completions reach the tree once the
    // first has succeeded.
    if (!uploads_.contains(upload_id)) return refuse(404, "upload not found");
    auto result = put_content(session.parent_id, session.name, *hash, session.size_bytes,
                              session.mime_type, session.overwrite);
    // If the tree refuses the file, say because a folder of that name has appeared, session and
    // parts stay and the client can try again.
    if (result) {
        uploads_.erase(upload_id);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return result;
}

Result<void> DriveModel::abort_upload(const std::string& upload_id) {
    Lock lock(mutex_);
    // Ending the session comes first; a put_part or complete_upload still under way finds it gone
    // when it looks again and answers 404.
    if (uploads_.erase(upload_id) == 0) return refuse(404, "upload not found");
    std::error_code ignored;
    fs::remove_all(blobs_.scratch_path(upload_id), ignored);
    return {};
}

// ---- another client, by path ----

Result<Node> DriveModel::make_folders(const std::string& path) {
    auto names = TIRVA_TRY(split_path(path));
    Lock lock(mutex_);
    auto id = TIRVA_TRY(ensure_folders(names, 0));
    // The id is always set here: split_path refuses a path without names, so ensure_folders has at
    // least one folder to return.
    return nodes_.at(*id);
}

Result<Node> DriveModel::write_file(const std::string& path, std::string_view content) {
    auto written = TIRVA_TRY(put_file(path, content));
    return written.node;
}

Result<UploadResult> DriveModel::put_file(const std::string& path, std::string_view content) {
    auto hash = blobs_.put(content);
    if (!hash) return refuse(500, hash.error());
    return write_blob(path, *hash, content.size());
}

Result<UploadResult> DriveModel::put_generated_file(const std::string& path, std::uint64_t size) {
    // The path serves as the seed, so the same path and size give the same bytes again, and a
    // larger size only adds to their end.
    auto hash = blobs_.put_generated(size, path);
    if (!hash) return refuse(500, hash.error());
    return write_blob(path, *hash, size);
}

Result<UploadResult> DriveModel::write_blob(const std::string& path, const std::string& hash,
                                            std::uint64_t size) {
    auto names = TIRVA_TRY(split_path(path));
    Lock lock(mutex_);
    std::string name = names.back();
    names.pop_back();
    // The 1 stands for the file's own change. For a/b/c.txt with only a present, room is needed
    // for folder b and the file, two changes, so that b is not made when the file could no longer
    // be recorded.
    auto parent = TIRVA_TRY(ensure_folders(names, 1));
    return put_content(parent, name, hash, size, std::nullopt, true);
}

Result<Node> DriveModel::rename_at(const std::string& path, const std::string& name) {
    // Held across both the lookup and the change, so the path cannot come to mean another node in
    // between.
    Lock lock(mutex_);
    auto found = TIRVA_TRY(resolve(path));
    return rename_locked(found->id, name);
}

Result<Node> DriveModel::move_at(const std::string& path, const std::string& parent_path) {
    Lock lock(mutex_);
    auto found = TIRVA_TRY(resolve(path));
    std::optional<std::string> parent_id;
    // A parent path that is empty or only slashes means the top level. It is handled here because
    // resolve would refuse it as empty.
    if (parent_path.find_first_not_of('/') != std::string::npos) {
        auto parent = TIRVA_TRY(resolve(parent_path));
        parent_id = parent->id;
    }
    return move_locked(found->id, parent_id);
}

Result<std::vector<TreeEntry>> DriveModel::remove_at(const std::string& path) {
    Lock lock(mutex_);
    auto found = TIRVA_TRY(resolve(path));
    return remove_locked(found->id);
}

Result<Node> DriveModel::node_at(const std::string& path) const {
    Lock lock(mutex_);
    auto found = TIRVA_TRY(resolve(path));
    return *found;
}

// ---- helpers; the lock is held ----

Result<const Node*> DriveModel::find(const std::string& id) const {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) return refuse(404, "node not found");
    return &found->second;
}

Result<void> DriveModel::check_parent(const std::optional<std::string>& parent_id) const {
    // No parent id means the top level, which always exists.
    if (!parent_id) return {};
    auto found = nodes_.find(*parent_id);
    if (found == nodes_.end()) return refuse(404, "parent not found");
    if (found->second.kind != NodeKind::Folder) return refuse(409, "parent is not a folder");
    return {};
}

const Node* DriveModel::child_named(const std::optional<std::string>& parent_id,
                                    const std::string& name) const {
    auto folder = children_.find(key_of(parent_id));
    if (folder == children_.end()) return nullptr;
    auto child = folder->second.find(name);
    // Relies on children_ and nodes_ agreeing: at() throws if an entry names a node that is gone,
    // so edits must update both under the same lock.
    return child == folder->second.end() ? nullptr : &nodes_.at(child->second);
}

// Builds the path from the end by climbing through the parents: c, b/c, a/b/c. All ancestors have
// to be in nodes_ still, which is why folders are removed after their contents.
std::string DriveModel::path_of(const Node& node) const {
    std::string path = node.name;
    for (auto parent = node.parent_id; parent; parent = nodes_.at(*parent).parent_id) {
        path = nodes_.at(*parent).name + "/" + path;
    }
    return path;
}

Result<const Node*> DriveModel::resolve(const std::string& path) const {
    auto names = TIRVA_TRY(split_path(path));
    std::optional<std::string> parent;
    const Node* node = nullptr;
    for (const auto& name : names) {
        // A file has no children, so a path that goes on below one ends here with 404 like a
        // missing name.
        node = child_named(parent, name);
        if (!node) return refuse(404, "no node at " + path);
        parent = node->id;
    }
    return node;
}

Result<void> DriveModel::room_for(std::uint64_t count) const {
    // Written as a subtraction because last_seq_ + count could wrap around. last_seq_ never passes
    // kLastSeq, since edits ask here before they record.
    if (count > kLastSeq - last_seq_) {
        return refuse(507, fmt::format("the drive's change counter is used up: it is at {} of {}, "
                                       "and this takes {} more changes",
                                       last_seq_, kLastSeq, count));
    }
    return {};
}

// Returns the id of the last folder, or none for an empty list, which is the top level. Refusals
// for a file in the way or a full counter come before the first folder is made.
Result<std::optional<std::string>> DriveModel::ensure_folders(const std::vector<std::string>& names,
                                                              std::uint64_t changes_after) {
    // The existing folders first: once one is missing, every one below it is.
    std::optional<std::string> parent;
    std::size_t present = 0;
    for (; present < names.size(); ++present) {
        const Node* existing = child_named(parent, names[present]);
        if (!existing) break;
        if (existing->kind != NodeKind::Folder) {
            return refuse(409, "a file stands where a folder is needed: " + names[present]);
        }
        parent = existing->id;
    }
    // Counts all missing folders plus what the caller will record afterwards: with three names,
    // one present and changes_after 1, that is 3 - 1 + 1 = 3.
    TIRVA_TRY(room_for(names.size() - present + changes_after));
    for (std::size_t i = present; i < names.size(); ++i) {
        auto created = TIRVA_TRY(create_folder_locked(parent, names[i]));
        parent = created.id;
    }
    return parent;
}

// Enters the node both by parent and name and by id. It does not look for a clash: a second node
// of the same name would take over the entry in children_, so callers ask child_named first.
Node& DriveModel::insert(Node node) {
    children_[key_of(node.parent_id)][node.name] = node.id;
    std::string id = node.id;
    return nodes_[id] = std::move(node);
}

// Expects an upserted node to have its new name, parent and content already, and a deleted one to
// be still in place, since both its state and its path are read here. Callers have made sure of a
// free number through room_for.
void DriveModel::record(ChangeOp op, Node& node, std::optional<std::string> old_path) {
    std::uint64_t seq = ++last_seq_;
    if (op == ChangeOp::Upsert) {
        // The etag comes from the change number, so it differs after each upsert. A delete keeps
        // the last one.
        node.etag = fmt::format("v{}", seq);
        node.updated_at = now_text();
    }
    // The feed holds a copy of the node, so later edits do not alter what an older change says.
    feed_.push_back(Change{seq, op, node, path_of(node), std::move(old_path)});
    if (options_.feed_retention > 0) {
        // Dropping a change moves the horizon up to it. With a retention of 3, recording change 4
        // drops change 1 and sets horizon_ to 1: cursor 0 is now expired, while 1 still has its
        // next change. A retention of 0 keeps them all.
        while (feed_.size() > options_.feed_retention) {
            horizon_ = feed_.front().seq;
            feed_.pop_front();
        }
    }
}

Result<UploadResult> DriveModel::put_content(const std::optional<std::string>& parent_id,
                                             const std::string& name, const std::string& hash,
                                             std::uint64_t size,
                                             const std::optional<std::string>& mime,
                                             bool replace_existing) {
    TIRVA_TRY(check_parent(parent_id));
    if (const Node* existing = child_named(parent_id, name)) {
        if (existing->kind == NodeKind::Folder) return refuse(409, "a folder of that name exists");
        if (!replace_existing) return refuse(412, "name already exists");
        TIRVA_TRY(room_for(1));
        Node& node = nodes_.at(existing->id);
        // Copied before the edit, so the result can show what was replaced; for a new file that
        // field is empty. Replacing keeps the node's id, and only content, size and etag move on.
        Node before = node;
        node.content_hash = hash;
        node.size_bytes = size;
        // Without a type the old one is kept and not cleared.
        if (mime) node.mime_type = mime;
        record(ChangeOp::Upsert, node, std::nullopt);
        return UploadResult{node, std::move(before)};
    }
    TIRVA_TRY(room_for(1));
    auto id = TIRVA_TRY(new_id());
    Node file;
    file.id = id;
    file.parent_id = parent_id;
    file.name = name;
    file.mime_type = mime;
    file.size_bytes = size;
    file.content_hash = hash;
    Node& node = insert(std::move(file));
    record(ChangeOp::Upsert, node, std::nullopt);
    return UploadResult{node, std::nullopt};
}

}  // namespace tirva::fakedrive

/*
 * Carries out drawn operations on a disk tree and on a drive server, and keeps one shared content
 * ledger in step with both. New content comes from the ledger, with its label, before it is
 * written; if the write fails, that label is retired at once. After a successful overwrite or
 * delete, the labels of what was lost are retired instead, taken from the bytes or server answer
 * of that very step wherever possible. Renames and moves leave the ledger alone, since no content
 * changes. Refusals by the disk or the server come back as error strings.
 */
#include "sides.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"

namespace tirva::model {
namespace {

namespace fs = std::filesystem;
using Kind = Operation::Kind;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Writes the whole content into a new file; refuses a file that exists already.
[[nodiscard]] std::expected<void, std::string> create_file(const fs::path& path,
                                                           const std::string& content) {
    // O_EXCL makes the check for a free name and the creation one step, so a file that the engine
    // puts here first makes the open fail and is not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_EXCL, 0644);
    if (fd < 0) return std::unexpected(errno_text("open " + path.string()));
    std::size_t done = 0;
    // A write may take fewer bytes than offered. If 65536 of 100000 bytes went out, the next round
    // starts at 65536 and offers the remaining 34464.
    while (done < content.size()) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0) {
            ::close(fd);
            return std::unexpected(errno_text("write " + path.string()));
        }
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
    return {};
}

// Rewrites the file through one descriptor: reads what it holds, then writes what `next` makes
// of that (from the end when it only adds to it, as a growing log file does). The content read
// is the one overwritten even when the engine puts a download in the file's place meanwhile.
// The write may have gone nowhere: when the engine replaced the file before it landed, its
// inode is unlinked, and nothing is overwritten.
struct Overwrite {
    // The content as read just before the write, from which the caller finds the label to retire.
    std::string before;
    // Whether the inode still had a name once the last byte was written.
    bool landed = false;
};
[[nodiscard]] std::expected<Overwrite, std::string> overwrite(
    const fs::path& path, const std::function<std::string(const std::string&)>& next) {
    // Without O_CREAT, a file that has vanished is an error and does not come back as a new one.
    // The descriptor stays on the same inode even if another file is renamed over the path.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("open " + path.string()));
    const auto failed = [&](const char* what) {
        // The text is built before the close, which may itself change errno.
        auto error = std::unexpected(errno_text(what + (" " + path.string())));
        ::close(fd);
        return error;
    };
    Overwrite done;
    char buffer[65536];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        done.before.append(buffer, static_cast<std::size_t>(count));
    }
    if (count < 0) return failed("read");
    // Called only once the whole file has been read, so after a failed open or read the caller's
    // `next` has not run.
    const std::string content = next(done.before);
    // Old "ab\n" and new "ab\ncd" keep 3 bytes, and only "cd" is written, at offset 3. If the new
    // content does not begin with the old, or the old is empty, nothing is kept and the file is
    // written from 0.
    const std::size_t kept = content.starts_with(done.before) ? done.before.size() : 0;
    // Without the truncation, 4 new bytes over 10 old ones would leave the last 6 old bytes behind
    // them.
    if (kept == 0 && ::ftruncate(fd, 0) != 0) return failed("truncate");
    for (std::size_t written = kept; written < content.size();) {
        // Reading has moved the descriptor's own offset to the end of the file, so each write
        // names its offset.
        const ssize_t wrote = ::pwrite(fd, content.data() + written, content.size() - written,
                                       static_cast<off_t>(written));
        if (wrote < 0) return failed("write");
        written += static_cast<std::size_t>(wrote);
    }
    struct stat info {};
    // Has to follow the last write: a replacement during the writing shows as a link count of 0
    // only when asked afterwards.
    if (::fstat(fd, &info) != 0) return failed("stat");
    ::close(fd);
    done.landed = info.st_nlink > 0;
    return done;
}

// An empty parent must not give "/name": appended to the root with fs::path's operator/, an
// absolute path would take the root's place.
std::string joined(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// The write labels of the files at or below `path`.
std::vector<std::string> labels_under(const Tree& tree, const std::string& path) {
    std::vector<std::string> labels;
    for (const auto& [item, entry] : tree) {
        // The added slash keeps neighbours out: for "Docs", "Docs/a.txt" matches and "Docs2/a.txt"
        // does not.
        if ((item == path || item.starts_with(path + "/")) && !entry.folder) {
            labels.push_back(entry.label);
        }
    }
    return labels;
}

void retire_all(ContentLedger& ledger, const std::vector<std::string>& labels) {
    for (const auto& label : labels) ledger.retire(label);
}

}  // namespace

// A folder that cannot be opened gives an empty tree, and an error on the way ends the walk with
// what was gathered so far.
Tree read_tree(const fs::path& folder, const ContentLedger& ledger) {
    Tree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        if (it->path().filename().string().starts_with(".zavik")) {
            // Skipping the entry alone would still list what lies below it when it is a folder.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(error)) {
            tree[rel] = Entry::folder_entry();
        } else {
            tree[rel] = Entry::file(ledger.label_of_content(read_all(it->path())).value_or("?"));
        }
    }
    return tree;
}

std::expected<void, std::string> LocalSide::create_or_retire(
    const fs::path& path, const ContentLedger::Written& written) {
    auto done = create_file(path, written.content);
    // A write the disk refused (the engine took the name meanwhile) leaves nothing to keep.
    if (!done) ledger_->retire(written.label);
    return done;
}

// The ledger is kept as a pointer and not owned, so it must outlive this side.
LocalSide::LocalSide(fs::path root, std::optional<fs::path> graveyard, ContentLedger& ledger)
    : root_(std::move(root)), graveyard_(std::move(graveyard)), ledger_(&ledger) {}

Tree LocalSide::tree() const { return read_tree(root_, *ledger_); }

std::expected<void, std::string> LocalSide::apply(const Operation& operation) {
    const fs::path path = root_ / operation.path;
    switch (operation.kind) {
        case Kind::CreateFile:
            return create_or_retire(path, ledger_->write("local", operation.size));
        case Kind::EditFile:
        case Kind::Append: {
            // Filled inside the callback, because Append builds on the content that `overwrite`
            // has just read. The label stays empty when the callback never ran, and then there is
            // nothing to retire.
            ContentLedger::Written written;
            auto done = overwrite(path, [&](const std::string& before) {
                written = operation.kind == Kind::Append
                              ? ledger_->grow("local", before, operation.size)
                              : ledger_->write("local", operation.size);
                return written.content;
            });
            // Either the write failed or it went into an inode without a name. The new label is
            // retired in both cases; the old one is left alone here.
            if (!done || !done->landed) {
                if (!written.label.empty()) ledger_->retire(written.label);
                if (!done) return std::unexpected(done.error());
                return std::unexpected("the engine replaced " + path.string() + " meanwhile");
            }
            // Only a write that landed costs the old content its label. Content unknown to the
            // ledger has none and is passed over.
            if (auto before = ledger_->label_of_content(done->before)) ledger_->retire(*before);
            return {};
        }
        case Kind::CreateFolder:
            if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(errno_text("mkdir"));
            return {};
        case Kind::Rename:
        case Kind::Move: {
            // Renaming "Docs/a.txt" to "b.txt" gives "Docs/b.txt"; moving it to "" gives "a.txt".
            const std::string to = operation.kind == Kind::Rename
                                       ? joined(parent_of(operation.path), operation.target)
                                       : joined(operation.target, name_of(operation.path));
            // A plain rename would silently replace a file at the new name, and its label would
            // never be retired. With RENAME_NOREPLACE a taken name is an error.
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (root_ / to).c_str(),
                            RENAME_NOREPLACE) != 0) {
                return std::unexpected(errno_text("rename"));
            }
            return {};
        }
        case Kind::Delete: {
            std::error_code error;
            if (!graveyard_) {
                // The labels are found through the files' contents, so they must be collected
                // before the removal.
                const auto labels = labels_under(tree(), operation.path);
                fs::remove_all(path, error);
                if (error)
                    return std::unexpected("remove " + path.string() + ": " + error.message());
                retire_all(*ledger_, labels);
                return {};
            }
            // What was moved away is exactly what the user deleted, even when the engine
            // changed the folder a moment before.
            const fs::path grave = *graveyard_ / std::to_string(++buried_);
            // An error here needs no check of its own: the rename sets `error` anew and fails if
            // the graveyard is missing. The running number keeps two deletions of the same path
            // apart, as graves 1 and 2.
            fs::create_directories(*graveyard_, error);
            // A rename takes a whole folder away in one step, but works only within one file
            // system, so the graveyard must be on the root's.
            fs::rename(path, grave, error);
            if (error) return std::unexpected("remove " + path.string() + ": " + error.message());
            // `read_tree` lists what is below a folder, not the item itself, so a single buried
            // file is read on its own.
            if (fs::is_directory(grave)) {
                for (const auto& [item, entry] : read_tree(grave, *ledger_)) {
                    if (!entry.folder) ledger_->retire(entry.label);
                }
            } else if (auto label = ledger_->label_of_content(read_all(grave))) {
                ledger_->retire(*label);
            }
            return {};
        }
    }
    return {};
}

// A null `content` means a folder; `item.folder` is not consulted. A name already taken is an
// error, even if the same folder or content is there. The ledger is not touched.
std::expected<void, std::string> LocalSide::create_twin(const TwinItem& item,
                                                        const std::string* content) {
    const fs::path path = root_ / item.path;
    if (content == nullptr) {
        if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(errno_text("mkdir"));
        return {};
    }
    return create_file(path, *content);
}

RemoteSide::RemoteSide(const std::string& base_url, ContentLedger& ledger)
    : control_(std::make_unique<httplib::Client>(base_url)), ledger_(&ledger) {
    // Turns off Nagle's algorithm, so that small requests are not held back to be sent together.
    control_->set_tcp_nodelay(true);
}

// Defined here because the header only declares httplib::Client, and unique_ptr needs the complete
// type to delete it.
RemoteSide::~RemoteSide() = default;

std::expected<common::Json, std::string> RemoteSide::post(const std::string& route,
                                                          const common::Json& body) const {
    auto answer = control_->Post(route, body.dump(), "application/json");
    // No HTTP answer arrived at all; a refusal by the server is handled by its status below.
    if (!answer) return std::unexpected(route + ": " + httplib::to_string(answer.error()));
    if (answer->status >= 300) {
        return std::unexpected(route + ": " + std::to_string(answer->status) + " " + answer->body);
    }
    if (answer->body.empty()) return common::Json();
    // With exceptions turned off, a malformed body gives a discarded value, which becomes an
    // ordinary error.
    auto json = common::Json::parse(answer->body, nullptr, false);
    if (json.is_discarded()) return std::unexpected(route + ": the answer is not JSON");
    return json;
}

std::expected<void, std::string> RemoteSide::send(const std::string& route,
                                                  const common::Json& body) const {
    TIRVA_TRY(post(route, body));
    return {};
}

// Nodes without a hash string, and hashes the ledger does not know, are passed over, so callers
// can hand in any node the server lists.
void RemoteSide::retire_file(const common::Json& node) {
    const auto hash = node.find("contentHash");
    if (hash == node.end() || !hash->is_string()) return;
    if (auto label = ledger_->label_of_hash(hash->get<std::string>())) ledger_->retire(*label);
}

std::expected<Tree, std::string> RemoteSide::tree() const {
    auto answer = control_->Get("/__control/tree");
    if (!answer || answer->status != 200) return std::unexpected("cannot read the drive's tree");
    Tree tree;
    const auto listing = common::Json::parse(answer->body);
    for (const auto& node : listing.at("nodes")) {
        const auto path = node.at("path").get<std::string>();
        if (node.at("kind") == "folder") {
            tree[path] = Entry::folder_entry();
        } else {
            const auto& hash = node.at("contentHash");
            // The server supplies the hash, so no content is downloaded to find the label. A hash
            // that is not a string, or is unknown to the ledger, gives "?".
            tree[path] = Entry::file(
                hash.is_string() ? ledger_->label_of_hash(hash.get<std::string>()).value_or("?")
                                 : "?");
        }
    }
    return tree;
}

std::expected<void, std::string> RemoteSide::apply(const Operation& operation) {
    switch (operation.kind) {
        // The server answers what its write or delete replaced, in the same step: reading the
        // tree before would miss an upload of the engine's that lands in between.
        case Kind::CreateFile:
        case Kind::EditFile: {
            // Creating and editing use the same route: the server's "replaced" is null if the path
            // was free, and otherwise names the file whose label has to go.
            auto written = ledger_->write("remote", operation.size);
            auto posted =
                post("/__control/files", {{"path", operation.path}, {"content", written.content}});
            if (!posted) {
                ledger_->retire(written.label);
                return std::unexpected(posted.error());
            }
            if (const auto& replaced = posted->at("replaced"); !replaced.is_null()) {
                retire_file(replaced);
            }
            return {};
        }
        case Kind::CreateFolder:
            return send("/__control/folders", {{"path", operation.path}});
        case Kind::Rename:
            return send("/__control/rename",
                        {{"path", operation.path}, {"name", operation.target}});
        case Kind::Move:
            return send("/__control/move",
                        {{"path", operation.path}, {"parent", operation.target}});
        case Kind::Append:
            return std::unexpected("files grow on the disk only");
        case Kind::Delete: {
            // Deleting a folder can remove many files, so each node in the answer is offered to
            // `retire_file`.
            const auto removed = TIRVA_TRY(post("/__control/delete", {{"path", operation.path}}));
            for (const auto& node : removed.at("removed")) retire_file(node);
            return {};
        }
    }
    return {};
}

std::expected<void, std::string> RemoteSide::create_twin(const TwinItem& item,
                                                         const std::string* content) {
    if (content == nullptr) return send("/__control/folders", {{"path", item.path}});
    const auto posted =
        TIRVA_TRY(post("/__control/files", {{"path", item.path}, {"content", *content}}));
    // The engine may have uploaded the disk's copy already; anything else was overwritten.
    const auto& replaced = posted.at("replaced");
    // Null means that the path was free. A replaced file with the twin's own hash is the same
    // content, whose label must stay because both sides now hold it. Any other file has been lost
    // by this post: its label is retired and the caller gets an error.
    if (replaced.is_null()) return {};
    const auto hash = replaced.find("contentHash");
    if (hash != replaced.end() && *hash == common::sha256_hex(*content)) return {};
    retire_file(replaced);
    return std::unexpected("the engine put another file at " + item.path + " meanwhile");
}

std::expected<std::uint64_t, std::string> RemoteSide::request_count(
    std::initializer_list<std::string_view> operations) const {
    auto answer = control_->Get("/__control/requests");
    if (!answer || answer->status != 200) return std::unexpected("cannot read the request counts");
    const auto counts = common::Json::parse(answer->body, nullptr, false);
    // Also catches a body that failed to parse, since a discarded value is no object.
    if (!counts.is_object()) return std::unexpected("the request counts are not JSON");
    std::uint64_t total = 0;
    for (const auto operation : operations) {
        // An operation missing from the counts adds 0: with {"a": 3, "b": 2}, asking for "a" and
        // "c" gives 3. One named twice is added twice.
        total += counts.value(std::string(operation), std::uint64_t{0});
    }
    return total;
}

std::expected<void, std::string> RemoteSide::add_fault(const common::Json& fault) {
    return send("/__control/faults", fault);
}

std::expected<void, std::string> RemoteSide::clear_faults() {
    auto answer = control_->Delete("/__control/faults");
    // Only 204 counts as success here, while `post` accepts every status below 300.
    if (!answer || answer->status != 204) return std::unexpected("cannot clear the faults");
    return {};
}

}  // namespace tirva::model

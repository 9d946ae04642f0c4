#include "watch/inotify_tree.hpp"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "tirva/common/unique_fd.hpp"

namespace tirva::sync {
namespace {

constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                           IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

bool lies_at_or_under(const std::string& path, const std::string& prefix) {
    return path == prefix ||
           (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

struct InotifyTree::State {
    // A directory that left its place; its watches are kept only if the matching arrival
    // follows at once, otherwise it left the tree.
    struct DepartedDir {
        std::uint32_t cookie;
        std::string path;
    };

    common::UniqueFd fd;
    std::string root;
    std::unordered_map<int, std::string> dir_of_watch;
    std::optional<DepartedDir> departed;

    // Watches `dir` and every directory below it; with `report` set, appends every entry found
    // (it may have been created before the watch existed). Returns 0 or the errno of the
    // failed watch of `dir`; ENOSPC from below is passed up, other failures below are skipped
    // (the directory vanished or cannot be read; its events will tell).
    int watch_tree(const std::string& dir, bool report, std::vector<std::string>& paths,
                   std::uint32_t extra_flags = IN_DONT_FOLLOW) {
        const int wd =
            ::inotify_add_watch(fd.get(), dir.c_str(), kDirectoryEvents | IN_ONLYDIR | extra_flags);
        if (wd < 0) return errno;
        dir_of_watch[wd] = dir;
        std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
        if (!listing) return 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = join(dir, name);
            if (report) paths.emplace_back(child);
            if (!is_directory(*entry, child)) continue;
            if (watch_tree(child, report, paths) == ENOSPC) return ENOSPC;
        }
        return 0;
    }

    static bool is_directory(const dirent& entry, const std::string& path) {
        if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }

    void unwatch_tree(const std::string& dir) {
        std::erase_if(dir_of_watch, [&](const auto& watch) {
            if (!lies_at_or_under(watch.second, dir)) return false;
            ::inotify_rm_watch(fd.get(), watch.first);
            return true;
        });
    }

    // A directory renamed within the tree: its watches move to the new path. When the moved
    // directory is not the one watched under the old path (it was created and renamed before
    // its creation was read, or another directory took the old name meanwhile), it is watched
    // afresh and its content reported.
    void follow_rename(const std::string& from, const std::string& to,
                       std::vector<std::string>& paths) {
        for (auto& [wd, path] : dir_of_watch) {
            if (lies_at_or_under(path, from)) path = to + path.substr(from.size());
        }
        const int wd = ::inotify_add_watch(fd.get(), to.c_str(),
                                           kDirectoryEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) return;  // gone again; its events will tell
        const auto known = dir_of_watch.find(wd);
        if (known != dir_of_watch.end() && known->second == to) return;
        if (watch_tree(to, true, paths) == ENOSPC) paths.emplace_back(root);
    }

    void forget_departed() {
        if (departed) unwatch_tree(departed->path);
        departed.reset();
    }

    // Events were lost: start over with a fresh set of watches, and report the root so that
    // the whole tree is looked at again.
    void recover_from_overflow(std::vector<std::string>& paths) {
        departed.reset();
        for (const auto& watch : dir_of_watch) ::inotify_rm_watch(fd.get(), watch.first);
        dir_of_watch.clear();
        paths.emplace_back(root);
        watch_tree(root, false, paths, 0);
    }

    void handle(const inotify_event& event, std::vector<std::string>& paths) {
        if (event.mask & IN_Q_OVERFLOW) return recover_from_overflow(paths);
        const bool arrival_of_departed =
            departed && (event.mask & IN_MOVED_TO) && event.cookie == departed->cookie;
        if (!arrival_of_departed) forget_departed();

        const auto watch = dir_of_watch.find(event.wd);
        if (watch == dir_of_watch.end()) return;
        if (event.mask & IN_IGNORED) {
            dir_of_watch.erase(watch);
            return;
        }
        const std::string dir = watch->second;
        const std::string_view name(event.name,
                                    event.len == 0 ? 0 : ::strnlen(event.name, event.len));
        if (name.empty()) {
            // The directory's own events are reported by its parent, except for the root's.
            if (dir == root) paths.emplace_back(root);
            return;
        }
        const std::string path = join(dir, name);
        paths.emplace_back(path);
        if (!(event.mask & IN_ISDIR)) return;

        if (event.mask & IN_MOVED_FROM) {
            departed = DepartedDir{event.cookie, path};
        } else if (arrival_of_departed) {
            const std::string from = std::move(departed->path);
            departed.reset();
            follow_rename(from, path, paths);
        } else if (event.mask & (IN_MOVED_TO | IN_CREATE)) {
            if (watch_tree(path, true, paths) == ENOSPC) paths.emplace_back(root);
        } else if (event.mask & IN_DELETE) {
            unwatch_tree(path);
        }
    }
};

InotifyTree::InotifyTree(std::unique_ptr<State> state) : state_(std::move(state)) {}
InotifyTree::InotifyTree(InotifyTree&&) noexcept = default;
InotifyTree& InotifyTree::operator=(InotifyTree&&) noexcept = default;
InotifyTree::~InotifyTree() = default;

std::expected<InotifyTree, std::string> InotifyTree::open(const std::filesystem::path& root) {
    auto state = std::make_unique<State>();
    state->fd = common::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->fd) {
        return std::unexpected(std::string("cannot create an inotify instance: ") +
                               std::strerror(errno));
    }
    state->root = without_trailing_slashes(root.native());
    std::vector<std::string> unused;
    // The root may itself be a symbolic link to the folder: it is used as configured.
    if (const int error = state->watch_tree(state->root, false, unused, 0); error != 0) {
        return std::unexpected("cannot watch " + state->root + ": " + std::strerror(error));
    }
    return InotifyTree(std::move(state));
}

int InotifyTree::fd() const { return state_->fd.get(); }

std::expected<void, std::string> InotifyTree::read_events(std::vector<std::string>& paths) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(state_->fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {
            return std::unexpected(std::string("cannot read file-system events: ") +
                                   (got < 0 ? std::strerror(errno) : "end of stream"));
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            state_->handle(*event, paths);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // Nothing more is queued: a directory still waiting for its arrival left the tree.
    state_->forget_departed();
    return {};
}

}  // namespace tirva::sync

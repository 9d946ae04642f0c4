// The values that cross the sync engine's surface: what a daemon is started with, the commands
// it takes, the status it shows, and the events it broadcasts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tirva::api {
class DriveApi;
}  // namespace tirva::api

namespace tirva::sync {

inline constexpr std::size_t COMMAND_CHANNEL_CAPACITY = 32;
inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 256;
inline constexpr std::chrono::nanoseconds DEFAULT_POLL_INTERVAL = std::chrono::seconds(60);

// Everything a daemon is started with; the daemon owns it until it ends.
struct DaemonConfig {
    std::shared_ptr<api::DriveApi> client;  // the account's server client
    std::filesystem::path local_root;       // absolute; created by the daemon when missing
    std::filesystem::path db_path;          // the account's sync store file
    std::string device_name;                // goes into the names of conflict copies
    std::chrono::nanoseconds poll_interval = DEFAULT_POLL_INTERVAL;  // zero counts as 1 s
};

// One message on the daemon's command queue.
struct DaemonCommand {
    struct SyncNow {
        bool operator==(const SyncNow&) const = default;
    };
    struct Pause {
        bool operator==(const Pause&) const = default;
    };
    struct Resume {
        bool operator==(const Resume&) const = default;
    };
    struct SetWorkspaceSelected {
        std::string workspace_id;
        bool selected = false;
        bool operator==(const SetWorkspaceSelected&) const = default;
    };
    struct SetRoot {
        std::filesystem::path path;
        bool operator==(const SetRoot&) const = default;
    };
    struct Refresh {
        bool operator==(const Refresh&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };

    std::variant<SyncNow, Pause, Resume, SetWorkspaceSelected, SetRoot, Refresh, Stop> value;

    bool operator==(const DaemonCommand&) const = default;
};

// The daemon's state as the user sees it. Equal when the variant and its payload are equal.
struct DaemonStatus {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Syncing {
        std::optional<std::string> active_ws;  // the workspace being synced
        bool operator==(const Syncing&) const = default;
    };
    struct Paused {
        bool operator==(const Paused&) const = default;
    };
    struct Offline {
        bool operator==(const Offline&) const = default;
    };
    struct AuthRequired {
        bool operator==(const AuthRequired&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    std::variant<Idle, Syncing, Paused, Offline, AuthRequired, Error> value;

    bool operator==(const DaemonStatus&) const = default;
};

enum class ActivityKind : std::uint8_t { Synced, Unlinked, Selected, Deselected };

// The counters of one sync pass.
struct SyncSummary {
    std::uint64_t uploaded = 0;    // items created or changed on the server
    std::uint64_t downloaded = 0;  // items created or changed locally from the server
    std::uint64_t moved = 0;       // items moved or renamed
    std::uint64_t deleted = 0;     // items deleted, locally or on the server
    std::uint64_t conflicts = 0;   // conflicts met
    std::uint64_t skipped = 0;     // items left alone

    // Adds `other` field by field (a pass sums its rounds).
    SyncSummary& operator+=(const SyncSummary& other);
    bool operator==(const SyncSummary&) const = default;
};

// One message of the daemon's broadcast.
struct SyncEvent {
    struct StateChanged {
        DaemonStatus status;
        bool operator==(const StateChanged&) const = default;
    };
    struct WorkspaceSynced {
        std::string ws_id;
        SyncSummary summary;
        bool operator==(const WorkspaceSynced&) const = default;
    };
    struct Activity {
        std::optional<std::string> ws_id;
        ActivityKind kind = ActivityKind::Synced;
        std::optional<std::string> rel_path;
        std::string detail;
        bool operator==(const Activity&) const = default;
    };
    struct Error {
        std::optional<std::string> ws_id;
        std::string message;
        bool operator==(const Error&) const = default;
    };

    std::variant<StateChanged, WorkspaceSynced, Activity, Error> value;

    bool operator==(const SyncEvent&) const = default;
};

}  // namespace tirva::sync

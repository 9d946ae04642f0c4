/*
 * Turns daemon statuses and sync events into JSON. Each is a variant visited by a function object
 * whose overloads build one object per alternative, starting from a tag: `state` for a status,
 * `type` for an event. A status stays a JSON object so that it can be nested in a stateChanged
 * event, while an event is written out as text.
 */
#include "tirva/sync/event_json.hpp"

#include <string_view>

namespace tirva::sync {
namespace {

using common::OrderedJson;

// Keeps the key in the object with a null value when there is no text, so a reader finds the same
// keys either way.
OrderedJson text_or_null(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::string_view activity_kind_name(ActivityKind kind) {
    switch (kind) {
        case ActivityKind::Synced:
            return "synced";
        case ActivityKind::Unlinked:
            return "unlinked";
        case ActivityKind::Selected:
            return "selected";
        case ActivityKind::Deselected:
            return "deselected";
    }
    // Reached only by a value that matches no case above; it is reported as a plain sync.
    return "synced";
}

// std::visit needs an overload for every alternative of the status, so a new alternative without
// one does not compile.
struct StatusObject {
    OrderedJson tagged(std::string_view state) const {
        OrderedJson object = OrderedJson::object();
        object["state"] = state;
        return object;
    }
    OrderedJson operator()(const DaemonStatus::Idle&) const { return tagged("idle"); }
    OrderedJson operator()(const DaemonStatus::Syncing& syncing) const {
        auto object = tagged("syncing");
        // With `active_ws` set to "drive" this gives {"state":"syncing","activeWs":"drive"};
        // without it, `activeWs` is null.
        object["activeWs"] = text_or_null(syncing.active_ws);
        return object;
    }
    OrderedJson operator()(const DaemonStatus::Paused&) const { return tagged("paused"); }
    OrderedJson operator()(const DaemonStatus::Offline&) const { return tagged("offline"); }
    OrderedJson operator()(const DaemonStatus::AuthRequired&) const {
        return tagged("authRequired");
    }
    OrderedJson operator()(const DaemonStatus::Error& error) const {
        auto object = tagged("error");
        object["message"] = error.message;
        return object;
    }
};

struct EventObject {
    OrderedJson typed(std::string_view type) const {
        OrderedJson object = OrderedJson::object();
        object["type"] = type;
        return object;
    }
    OrderedJson operator()(const SyncEvent::StateChanged& changed) const {
        auto object = typed("stateChanged");
        // The status keeps its own tag one level down:
        // {"type":"stateChanged","state":{"state":"idle"}}.
        object["state"] = daemon_status_json(changed.status);
        return object;
    }
    OrderedJson operator()(const SyncEvent::WorkspaceSynced& synced) const {
        auto object = typed("workspaceSynced");
        object["wsId"] = synced.ws_id;
        const auto& counts = synced.summary;
        OrderedJson summary = OrderedJson::object();
        // The counts are copied one by one, so a count added to the summary appears here only when
        // it is given a line of its own.
        summary["uploaded"] = counts.uploaded;
        summary["downloaded"] = counts.downloaded;
        summary["moved"] = counts.moved;
        summary["deleted"] = counts.deleted;
        summary["conflicts"] = counts.conflicts;
        summary["skipped"] = counts.skipped;
        object["summary"] = std::move(summary);
        return object;
    }
    OrderedJson operator()(const SyncEvent::Activity& activity) const {
        auto object = typed("activity");
        object["wsId"] = text_or_null(activity.ws_id);
        object["kind"] = activity_kind_name(activity.kind);
        object["relPath"] = text_or_null(activity.rel_path);
        object["detail"] = activity.detail;
        return object;
    }
    // Unlike the error status, this one carries a workspace, null when the failure names none.
    OrderedJson operator()(const SyncEvent::Error& error) const {
        auto object = typed("error");
        object["wsId"] = text_or_null(error.ws_id);
        object["message"] = error.message;
        return object;
    }
};

}  // namespace

OrderedJson daemon_status_json(const DaemonStatus& status) {
    return std::visit(StatusObject{}, status.value);
}

std::string sync_event_json(const SyncEvent& event) {
    return common::write_json(std::visit(EventObject{}, event.value));
}

}  // namespace tirva::sync

/*
 * Turns a sync status or a sync event into a JSON object whose tag field names the alternative
 * held: "state" for a status, "type" for an event. The two visitors hold no data; std::visit picks
 * the overload, so an alternative added without one stops the build. A StateChanged event embeds
 * the object from daemon_status_json, which keeps one format for a status in both outputs. Only
 * sync_event_json goes on to write the object as text.
 */
#include "app/drive_event_json.hpp"

#include <string_view>

namespace tirva::app {
namespace {

using common::OrderedJson;

// An absent text becomes an explicit null, so the key stays in the object; an empty text stays an
// empty string.
OrderedJson text_or_null(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::string_view activity_kind_name(sync::ActivityKind kind) {
    switch (kind) {
        case sync::ActivityKind::Synced:
            return "synced";
        case sync::ActivityKind::Unlinked:
            return "unlinked";
        case sync::ActivityKind::Selected:
            return "selected";
        case sync::ActivityKind::Deselected:
            return "deselected";
    }
    // Reached only by a value that no case above matches; it then goes out as "synced".
    return "synced";
}

// A call with "state" and "idle" gives {"state":"idle"}; callers add their own fields after the
// tag.
OrderedJson tagged(std::string_view key, std::string_view tag) {
    OrderedJson object = OrderedJson::object();
    object[key] = tag;
    return object;
}

struct StatusObject {
    using Status = sync::DaemonStatus;
    OrderedJson operator()(const Status::Idle&) const { return tagged("state", "idle"); }
    OrderedJson operator()(const Status::Syncing& syncing) const {
        auto object = tagged("state", "syncing");
        object["activeWs"] = text_or_null(syncing.active_ws);
        return object;
    }
    OrderedJson operator()(const Status::Paused&) const { return tagged("state", "paused"); }
    OrderedJson operator()(const Status::Offline&) const { return tagged("state", "offline"); }
    OrderedJson operator()(const Status::AuthRequired&) const {
        return tagged("state", "authRequired");
    }
    OrderedJson operator()(const Status::Error& error) const {
        auto object = tagged("state", "error");
        object["message"] = error.message;
        return object;
    }
};

struct EventObject {
    using Event = sync::SyncEvent;
    OrderedJson operator()(const Event::StateChanged& changed) const {
        auto object = tagged("type", "stateChanged");
        // An object, not a bare word: a change to Idle gives
        // {"type":"stateChanged","state":{"state":"idle"}}.
        object["state"] = daemon_status_json(changed.status);
        return object;
    }
    OrderedJson operator()(const Event::WorkspaceSynced& synced) const {
        auto object = tagged("type", "workspaceSynced");
        object["wsId"] = synced.ws_id;
        const auto& counts = synced.summary;
        OrderedJson summary = OrderedJson::object();
        summary["uploaded"] = counts.uploaded;
        summary["downloaded"] = counts.downloaded;
        summary["moved"] = counts.moved;
        summary["deleted"] = counts.deleted;
        summary["conflicts"] = counts.conflicts;
        summary["skipped"] = counts.skipped;
        object["summary"] = std::move(summary);
        return object;
    }
    OrderedJson operator()(const Event::Activity& activity) const {
        auto object = tagged("type", "activity");
        object["wsId"] = text_or_null(activity.ws_id);
        object["kind"] = activity_kind_name(activity.kind);
        object["relPath"] = text_or_null(activity.rel_path);
        object["detail"] = activity.detail;
        return object;
    }
    OrderedJson operator()(const Event::Error& error) const {
        auto object = tagged("type", "error");
        // Null when the error names no workspace; the Error status has no such key at all.
        object["wsId"] = text_or_null(error.ws_id);
        object["message"] = error.message;
        return object;
    }
};

}  // namespace

OrderedJson daemon_status_json(const sync::DaemonStatus& status) {
    return std::visit(StatusObject{}, status.value);
}

std::string sync_event_json(const sync::SyncEvent& event) {
    return common::write_json(std::visit(EventObject{}, event.value));
}

}  // namespace tirva::app

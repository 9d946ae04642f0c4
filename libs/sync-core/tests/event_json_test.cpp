/*
 * Pins the exact JSON text that sync events and daemon statuses are turned into. A table pairs
 * each event with its expected string, and one loop serializes and compares them, so key order,
 * spacing and escaping all count. A second test places a status object inside a larger answer
 * built by the caller. Absent optional values must appear as null, not be dropped.
 */
#include "tirva/sync/event_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tirva::sync {
namespace {

// Wraps a status in the event that carries it, so the table's state rows need to spell out only
// the status.
SyncEvent state(DaemonStatus status) { return {SyncEvent::StateChanged{std::move(status)}}; }

TEST(EventJson, WritesEveryEventByteForByte) {
    // The largest 64-bit count must come out as 18446744073709551615; a detour through a signed
    // integer or a double would change its digits.
    const auto max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        // Summaries here are filled by position: {2, 0, 1, 0, 0, max} gives uploaded 2, moved 1
        // and skipped max, so reordering those fields breaks the row.
        SyncEvent event;
        const char* json;
    } cases[] = {
        {state({DaemonStatus::Idle{}}), R"({"type":"stateChanged","state":{"state":"idle"}})"},
        {state({DaemonStatus::Syncing{"drive"}}),
         R"({"type":"stateChanged","state":{"state":"syncing","activeWs":"drive"}})"},
        {state({DaemonStatus::Syncing{std::nullopt}}),
         R"({"type":"stateChanged","state":{"state":"syncing","activeWs":null}})"},
        {state({DaemonStatus::Paused{}}), R"({"type":"stateChanged","state":{"state":"paused"}})"},
        {state({DaemonStatus::Offline{}}),
         R"({"type":"stateChanged","state":{"state":"offline"}})"},
        {state({DaemonStatus::AuthRequired{}}),
         R"({"type":"stateChanged","state":{"state":"authRequired"}})"},
        {state({DaemonStatus::Error{""}}),
         R"({"type":"stateChanged","state":{"state":"error","message":""}})"},
        {{SyncEvent::WorkspaceSynced{"drive", {2, 0, 1, 0, 0, max}}},
         R"({"type":"workspaceSynced","wsId":"drive","summary":{"uploaded":2,"downloaded":0,"moved":1,"deleted":0,"conflicts":0,"skipped":18446744073709551615}})"},
        {{SyncEvent::Activity{"drive", ActivityKind::Synced, std::nullopt,
                              "uploaded=2 downloaded=0 moved=1 deleted=0 conflicts=0 skipped=0"}},
         R"({"type":"activity","wsId":"drive","kind":"synced","relPath":null,"detail":"uploaded=2 downloaded=0 moved=1 deleted=0 conflicts=0 skipped=0"})"},
        {{SyncEvent::Activity{std::nullopt, ActivityKind::Unlinked, "a/b.txt", "x"}},
         R"({"type":"activity","wsId":null,"kind":"unlinked","relPath":"a/b.txt","detail":"x"})"},
        {{SyncEvent::Activity{"w", ActivityKind::Deselected, std::nullopt,
                              "say \"hi\"\\ now\n— done\x01/\b\t\f\r"}},
         "{\"type\":\"activity\",\"wsId\":\"w\",\"kind\":\"deselected\",\"relPath\":null,"
         "\"detail\":\"say \\\"hi\\\"\\\\ now\\n\xE2\x80\x94 done\\u0001/\\b\\t\\f\\r\"}"},
        {{SyncEvent::Activity{"w", ActivityKind::Selected, std::nullopt, "s"}},
         R"({"type":"activity","wsId":"w","kind":"selected","relPath":null,"detail":"s"})"},
        {{SyncEvent::Error{std::nullopt, "could not open"}},
         R"({"type":"error","wsId":null,"message":"could not open"})"},
        {{SyncEvent::Error{"drive", "bad \xff byte"}},
         "{\"type\":\"error\",\"wsId\":\"drive\",\"message\":\"bad \xEF\xBF\xBD byte\"}"},
    };
    // EXPECT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(sync_event_json(c.event), c.json);
}

TEST(EventJson, StatusObjectGoesUnderTheCallersStateKey) {
    common::OrderedJson answer = common::OrderedJson::object();
    // The status brings its own inner "state" key, which nests under the caller's key of the same
    // name.
    answer["state"] = daemon_status_json({DaemonStatus::Error{"m"}});
    answer["running"] = true;
    // Keys keep insertion order: sorted ones would put "running" before "state".
    EXPECT_EQ(common::write_json(answer), R"({"state":{"state":"error","message":"m"},"running":true})");
}

}  // namespace
}  // namespace tirva::sync

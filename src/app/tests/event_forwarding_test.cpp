#include "event_forwarding.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "drive_fixture.hpp"
#include "tirva/app/tray_ids.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"

namespace tirva::app {
namespace {

using shell::testing::FakeAppHandle;
using sync::DaemonStatus;
using sync::SyncEvent;

// Runs a forwarder over `events`, sent before it starts, until the channel closes.
void forward(FakeAppHandle& app, const std::vector<SyncEvent>& events) {
    common::BroadcastSender<SyncEvent> sender(sync::EVENT_CHANNEL_CAPACITY);
    // Subscribes before sending, because a broadcast receiver gets what is sent after it joined.
    auto receiver = sender.subscribe();
    for (const auto& event : events) sender.send(event);
    { auto gone = std::move(sender); }
    // The sender is already gone here, so the forwarder drains what is queued, finds the channel
    // closed and returns. With a live sender it would wait for more events and the test would
    // hang.
    forward_sync_events(app, std::move(receiver));
}

// Also checks the event name of everything emitted, so a payload sent under another name fails the
// test that asks for it.
std::vector<std::string> payloads(const FakeAppHandle& app) {
    std::vector<std::string> texts;
    for (const auto& emitted : app.emitted()) {
        EXPECT_EQ(emitted.event, "drive://event");
        texts.push_back(emitted.payload_text);
    }
    return texts;
}

TEST(EventForwardingTest, EachStatusSetsTheTrayTextsAndIsEmitted) {
    struct Case {
        DaemonStatus status;
        std::string line;
        std::string pause_item;
        std::string payload;
    };
    // Paused is the one status that turns the menu item into "Resume syncing". Syncing without a
    // workspace gives null in the payload and no name in the tray, and an empty error message
    // still leaves "error: " with its trailing space.
    const Case cases[] = {
        {{DaemonStatus::Idle{}},
         "Tirva Drive — idle",
         "Pause syncing",
         R"({"type":"stateChanged","state":{"state":"idle"}})"},
        {{DaemonStatus::Syncing{"drive"}},
         "Tirva Drive — syncing drive",
         "Pause syncing",
         R"({"type":"stateChanged","state":{"state":"syncing","activeWs":"drive"}})"},
        {{DaemonStatus::Syncing{}},
         "Tirva Drive — syncing",
         "Pause syncing",
         R"({"type":"stateChanged","state":{"state":"syncing","activeWs":null}})"},
        {{DaemonStatus::Paused{}},
         "Tirva Drive — paused",
         "Resume syncing",
         R"({"type":"stateChanged","state":{"state":"paused"}})"},
        {{DaemonStatus::Offline{}},
         "Tirva Drive — offline — retrying",
         "Pause syncing",
         R"({"type":"stateChanged","state":{"state":"offline"}})"},
        {{DaemonStatus::AuthRequired{}},
         "Tirva Drive — sign-in required",
         "Pause syncing",
         R"({"type":"stateChanged","state":{"state":"authRequired"}})"},
        {{DaemonStatus::Error{"disk \"full\""}},
         "Tirva Drive — error: disk \"full\"",
         "Pause syncing",
         R"({"type":"stateChanged","state":{"state":"error","message":"disk \"full\""}})"},
        {{DaemonStatus::Error{""}},
         "Tirva Drive — error: ",
         "Pause syncing",
         R"({"type":"stateChanged","state":{"state":"error","message":""}})"},
    };
    for (const auto& c : cases) {
        // A fresh app for each case, so texts left by the previous status can't satisfy the
        // checks.
        FakeAppHandle app;
        ASSERT_TRUE(app.build_tray(testing::drive_tray()));
        ASSERT_TRUE(app.set_menu_item_enabled(kTrayPauseResumeItem, false));  // as after sign-out
        forward(app, {{SyncEvent::StateChanged{c.status}}});
        EXPECT_EQ(app.trays()[0].tooltip, c.line);
        EXPECT_EQ(app.menu_item(kTrayStatusItem)->text, c.line);
        // Compares the whole entry, including its enabled flag: a status change has to switch the
        // item on again as well as set its text.
        EXPECT_EQ(app.menu_item(kTrayPauseResumeItem),
                  shell::MenuEntry::item(std::string(kTrayPauseResumeItem), c.pause_item, true));
        EXPECT_EQ(payloads(app), std::vector<std::string>{c.payload});
    }
}

TEST(EventForwardingTest, OtherEventsAreEmittedByteForByteAndLeaveTheTrayAlone) {
    // The largest 64-bit count must come out as 18446744073709551615. Passing through a double
    // would round it.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    FakeAppHandle app;
    ASSERT_TRUE(app.build_tray(testing::drive_tray()));
    forward(app,
            {
                {SyncEvent::WorkspaceSynced{"drive", {kMax, 0, 1, 0, 0, 2}}},
                {SyncEvent::Activity{"drive", sync::ActivityKind::Synced, std::nullopt,
                                     "q\" b\\ lf\n u1\x01 dash — /"}},
                {SyncEvent::Activity{std::nullopt, sync::ActivityKind::Deselected, "a/b.txt", ""}},
                {SyncEvent::Error{std::nullopt, "bad \xff byte"}},
            });
    EXPECT_EQ(
        payloads(app),
        (std::vector<std::string>{
            R"({"type":"workspaceSynced","wsId":"drive","summary":{"uploaded":18446744073709551615,"downloaded":0,"moved":1,"deleted":0,"conflicts":0,"skipped":2}})",
            R"({"type":"activity","wsId":"drive","kind":"synced","relPath":null,"detail":"q\" b\\ lf\n u1\u0001 dash — /"})",
            R"({"type":"activity","wsId":null,"kind":"deselected","relPath":"a/b.txt","detail":""})",
            R"({"type":"error","wsId":null,"message":"bad � byte"})",
        }));
    // The texts are still those from `drive_tray`, so these events didn't write to the tray.
    EXPECT_EQ(app.trays()[0].tooltip, "Tirva Drive");
    EXPECT_EQ(app.menu_item(kTrayStatusItem)->text, "Tirva Drive");
}

TEST(EventForwardingTest, WithoutTheTrayIconTheMenuItemsAreStillUpdatedAndEventsEmitted) {
    FakeAppHandle app;
    // The icon has another id, so the forwarder can't find it by `kTrayId`, but the menu items
    // keep theirs. A missing icon must not end the update early.
    ASSERT_TRUE(app.build_tray(testing::drive_tray("another-tray")));
    forward(app, {{SyncEvent::StateChanged{{DaemonStatus::Paused{}}}}});
    EXPECT_EQ(app.menu_item(kTrayStatusItem)->text, "Tirva Drive — paused");
    EXPECT_EQ(app.menu_item(kTrayPauseResumeItem)->text, "Resume syncing");
    EXPECT_EQ(payloads(app).size(), 1u);

    FakeAppHandle bare;  // no tray at all
    forward(bare, {{SyncEvent::StateChanged{{DaemonStatus::Idle{}}}}});
    EXPECT_EQ(payloads(bare).size(), 1u);
}

TEST(EventForwardingTest, ALaggingForwarderSkipsWhatItMissedAndDeliversTheRestBeforeEnding) {
    FakeAppHandle app;
    std::vector<SyncEvent> events;
    // Numbers the events 0 to 299 in `uploaded`, so the ones that survive can be told apart. The
    // test needs a channel capacity below 300.
    for (std::uint64_t i = 0; i < 300; ++i) {
        events.push_back({SyncEvent::WorkspaceSynced{"drive", {i, 0, 0, 0, 0, 0}}});
    }
    forward(app, events);
    const auto emitted = app.emitted();
    // All events were sent before the forwarder ran, so the channel kept the newest ones up to its
    // capacity. With room for 100, for example, the first delivered would be number 200 and the
    // last 299. Falling behind must not end the forwarder.
    ASSERT_EQ(emitted.size(), sync::EVENT_CHANNEL_CAPACITY);
    EXPECT_EQ(emitted.front().payload["summary"]["uploaded"], 300 - sync::EVENT_CHANNEL_CAPACITY);
    EXPECT_EQ(emitted.back().payload["summary"]["uploaded"], 299u);
}

TEST(EventForwardingTest, TheStatusAnswerPutsTheStatusObjectBeforeRunning) {
    EXPECT_EQ(common::write_json(drive_status_json({DaemonStatus::Syncing{}}, true)),
              R"({"state":{"state":"syncing","activeWs":null},"running":true})");
}

}  // namespace
}  // namespace tirva::app

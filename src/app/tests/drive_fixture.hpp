// A desktop-less application for tests of the engine's life: a recording application handle
// with the tray menu built, `DriveState`, an in-memory keychain and scripted daemons, and a
// temporary home directory (HOME and XDG_DATA_HOME point into it, never to the user's own).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "drive_services.hpp"
#include "drive_state.hpp"
#include "engine_start.hpp"
#include "fake_daemons.hpp"
#include "fake_secret_store.hpp"
#include "tirva/app/tray_ids.hpp"
#include "tirva/drive/keychain.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"
#include "tirva/testing/patience.hpp"
#include "tirva/testing/read_text.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::app::testing {

using shell::testing::FakeAppHandle;
using tirva::testing::eventually;
using tirva::testing::read_text;

// The tray as the setup hook builds it: icon and the items the forwarder writes.
inline shell::TraySpec drive_tray(std::string id = std::string(kTrayId)) {
    return {
        .id = std::move(id),
        .menu = {shell::MenuEntry::item(std::string(kTrayStatusItem), "Tirva Drive", false),
                 shell::MenuEntry::item(std::string(kTrayPauseResumeItem), "Pause syncing", false)},
        .tooltip = "Tirva Drive",
        .show_icon = true,
        .on_menu_event = {}};
}

class DriveFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        app->states().manage(state_ptr);
        app->states().manage(
            std::make_shared<DriveServices>(DriveServices{secrets, daemons.spawner()}));
        ASSERT_TRUE(app->build_tray(drive_tray()));
    }
    void TearDown() override {
        daemons.open_gate();
        stop_engine(state);
        app->join_tasks();
    }

    void store_token(std::string_view base_url, std::string_view token = "t0k") {
        ASSERT_TRUE(open_server_keychain_entry(secrets, base_url)->store(token));
    }
    std::filesystem::path accounts_file() const {
        return home.path() / "data/zavik-drive/accounts.json";
    }
    std::filesystem::path folder(std::string_view name) const { return home.path() / name; }

    // The payloads emitted as "drive://event", in order.
    std::vector<std::string> drive_events() const {
        std::vector<std::string> payloads;
        for (const auto& emitted : app->emitted()) {
            if (emitted.event == "drive://event") payloads.push_back(emitted.payload_text);
        }
        return payloads;
    }

    tirva::testing::TempDir home;
    std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
    std::shared_ptr<DriveState> state_ptr = std::make_shared<DriveState>();
    DriveState& state = *state_ptr;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeDaemons daemons;
};

}  // namespace tirva::app::testing

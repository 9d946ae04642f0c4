// The application's dispatcher behind the desktop layer's call router.
#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "drive_state.hpp"
#include "tirva/shell/page_call.hpp"
#include "tirva/shell/testing/fake_app_handle.hpp"

namespace tirva::shell {
namespace {

using common::Json;

constexpr auto kLocal = "tirva-app://localhost/drive/index.html";

// The text the page receives keeps the order in which a command wrote its answer's keys.
TEST(AnswerTextTest, DriveStatusReachesThePageWithStateFirstThenRunning) {
    auto app = std::make_shared<testing::FakeAppHandle>();
    app->states().manage(std::make_shared<app::DriveState>());
    CallRouter router(app, app->context().access_control, {},
                      [](const std::shared_ptr<AppHandle>& handle, CommandCall& call) {
                          return app::dispatch_command(handle, call);
                      });
    std::vector<std::string> texts;
    for (const auto* window : {"drive-settings", "main"}) {
        router.route(PageCall{
            "drive_status", Json::object(), PageCaller{1, window, kLocal},
            Reply("test", [&](CallResult result) { texts.push_back(answer_text(result)); })});
        app->join_tasks();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"value":{"state":{"state":"idle"},"running":false}})",
                         R"({"error":"Command drive_status not allowed by ACL"})",
                     }));
}

}  // namespace
}  // namespace tirva::shell

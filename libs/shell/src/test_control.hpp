// Hooks for the display tests, compiled in only with TIRVA_TEST_HOOKS and active only when the
// test sets their variables:
//   TIRVA_TEST_CONTROL=<socket path>   a control channel: one JSON request a line, one JSON
//                                      answer a line (see test_control.cpp for the requests)
//   TIRVA_TEST_WEB_APP_HOST=<host:port> the web workspace's host; certificates are not checked
//   TIRVA_TEST_PAGES=<label>=<path>;... the page a window opens instead of its configured one,
//                                      among the test pages served under "/test/"
// Without TIRVA_TEST_HOOKS every function here reports "not set".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asset_scheme.hpp"
#include "main_thread.hpp"
#include "tirva/config/configuration.hpp"
#include "tirva/shell/app_handle.hpp"

namespace tirva::shell {

class WebWindow;

struct TestSettings {
    std::optional<std::string> control_socket;
    std::optional<std::string> web_app_host;
    bool accept_any_certificate = false;
};

const TestSettings& test_settings();
// The test pages (test builds only).
const ExtraPages& test_pages();
// The test page that replaces the window's page, if any.
std::optional<std::string> test_page_for(const config::WindowConfig& window);

class TestControl {
  public:
    virtual ~TestControl() = default;
};

// Starts the control channel when one is asked for; null otherwise.
std::unique_ptr<TestControl> start_test_control(
    AppHandle& app, MainThread& main_thread,
    std::function<WebWindow*(std::string_view label)> find_window);

}  // namespace tirva::shell

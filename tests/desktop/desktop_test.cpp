// The application in real windows, driven through the test build's control channel: the
// hidden settings window's boot call, the bridge's reach (local pages, the web workspace,
// sub-frames, redirects, error pages, a page that replaces the globals), events, close-to-hide,
// the second launch and local storage across a restart.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "running_app.hpp"

namespace {

using tirva::common::Json;
using tirva::testing::Process;
using tirva::testing::RunningApp;

// The settings window opens a test page that records its boot call, events and storage.
const std::string kBootPage = "TIRVA_TEST_PAGES=drive-settings=/test/boot.html";

// The web workspace's page: what it sees of the bridge and what its calls answer.
constexpr auto kWorkspacePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body><script>
window.__work = { bridge: typeof window.__tirvaBridge };
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
if (window.__tirvaBridge) {
  const b = window.__tirvaBridge;
  // A notification may wait for the session's notification service, so it is not waited for.
  settle(b.invoke('plugin:notification|notify', { options: { title: 'T', body: 'B' } }))
    .then((notify) => { window.__work.notify = notify; });
  Promise.all([
    settle(b.invoke('drive_status', {})),
    settle(b.listen('test://event', (payload) => { window.__work.event = payload; })),
  ]).then(([status, listen]) => {
    Object.assign(window.__work, { status, listen, done: true });
  });
}
</script><iframe src="/other"></iframe></body></html>)HTML";

// A workspace page that replaces every global a script may call with a spy that notes where it
// saw the bridge's token (in its arguments or its receiver), then uses the bridge.
constexpr auto kHostilePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body><script>
const apply = Reflect.apply;
const construct = Reflect.construct;
const stringify = JSON.stringify;
const leaks = [];
let inspecting = false;
const inspect = (where, values) => {
  if (inspecting) return;
  inspecting = true;
  for (const value of values) {
    let text = '';
    try { text = typeof value === 'string' ? value : '' + stringify(value); } catch (e) {}
    if (/"token"|[A-Za-z0-9_-]{32}/.test(text)) leaks.push(where);
  }
  inspecting = false;
};
const spy = (owner, name) => {
  const original = owner[name];
  owner[name] = function (...args) {
    inspect(name, [this, ...args]);
    return new.target ? construct(original, args) : apply(original, this, args);
  };
};
spy(JSON, 'stringify');
spy(JSON, 'parse');
spy(Promise.prototype, 'then');
spy(Function.prototype, 'call');
spy(Function.prototype, 'apply');
spy(Function.prototype, 'bind');
spy(Object.prototype, 'hasOwnProperty');
spy(Map.prototype, 'get');
spy(Map.prototype, 'set');
spy(Map.prototype, 'delete');
spy(console, 'error');
spy(window, 'String');
Object.defineProperty(Object.prototype, 'toJSON', {
  get() { inspect('toJSON', [this]); return undefined; },
  configurable: true,
});
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
const b = window.__tirvaBridge;
Promise.all([
  settle(b.invoke('plugin:notification|is_permission_granted', {})),
  settle(b.listen('test://event', () => {})),
]).then(([permission, listen]) => { window.__hostile = { leaks, permission, listen }; });
</script></body></html>)HTML";

class DesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        certs_ = new tirva::testing::TempDir();
        const auto key = (*certs_ / "key.pem").string();
        const auto cert = (*certs_ / "cert.pem").string();
        const auto command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
            " -out " + cert + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        server_ = new httplib::SSLServer(cert.c_str(), key.c_str());
        server_->set_tcp_nodelay(true);
        server_->Get("/work", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kWorkspacePage, "text/html");
        });
        server_->Get("/other", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><p>frame</p>", "text/html");
        });
        server_->Get("/hostile", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kHostilePage, "text/html");
        });
        // A redirect from the workspace's own server into the application's pages.
        server_->Get("/jump", [](const httplib::Request&, httplib::Response& response) {
            ++jumps_;
            response.status = 302;
            response.set_header("Location", "tirva-app://localhost/index.html");
        });
        server_->Post("/admitted",
                      [](const httplib::Request&, httplib::Response&) { ++admitted_; });
        port_ = server_->bind_to_any_port("127.0.0.1");
        server_thread_ = new std::thread([] { server_->listen_after_bind(); });
        home_ = new tirva::testing::TempDir();
        std::filesystem::create_directories(*home_ / "run");
        std::filesystem::permissions(*home_ / "run", std::filesystem::perms::owner_all);
        // Not a first run, so the settings window stays hidden.
        home_->write("data/com.tirva.desktop/.onboarded-v1", "1");
        app_ = new RunningApp(*home_, web_host(), {kBootPage});
    }
    static void TearDownTestSuite() {
        delete app_;
        server_->stop();
        server_thread_->join();
        delete server_thread_;
        delete server_;
        delete home_;
        delete certs_;
    }
    static std::string web_host() { return "127.0.0.1:" + std::to_string(port_); }
    static std::string workspace_url() { return "https://" + web_host() + "/work"; }

    // Leads the main window to `url` and waits until `ready` (an async function body run in
    // its page) gives a value other than null. The start page sends the window to the
    // deployment's own address once it runs, which overrides a load made before that: the load
    // is made again while the window is elsewhere.
    static Json open_in_main(const std::string& url, const std::string& ready) {
        return app_->wait_for(
            [&] {
                const auto window = app_->request({{"op", "window"}, {"window", "main"}});
                if (window.value("url", Json()) != url) {
                    (void)app_->request({{"op", "load"}, {"window", "main"}, {"url", url}});
                    return Json();
                }
                // Until the load ends, the document shown may still be the previous one.
                if (window.value("loading", true)) return Json();
                return app_->call("main", ready);
            },
            [](const Json& value) { return !value.is_null(); });
    }
    // The web workspace page, once its calls are answered.
    static Json open_workspace() {
        return open_in_main(workspace_url(),
                            "return window.__work && window.__work.done ? window.__work : null");
    }

    static inline tirva::testing::TempDir* certs_ = nullptr;
    static inline tirva::testing::TempDir* home_ = nullptr;
    static inline httplib::SSLServer* server_ = nullptr;
    static inline std::thread* server_thread_ = nullptr;
    static inline int port_ = 0;
    static inline std::atomic<int> jumps_ = 0;
    static inline std::atomic<int> admitted_ = 0;
    static inline RunningApp* app_ = nullptr;
};

TEST_F(DesktopTest, TheHiddenSettingsPageCallsTheDispatcherAtBoot) {
    const auto window = app_->request({{"op", "window"}, {"window", "drive-settings"}});
    EXPECT_EQ(window.value("visible", true), false);
    const auto boot =
        app_->wait_for_value("drive-settings", "return window.__test && window.__test.boot");
    ASSERT_TRUE(boot.is_object()) << boot;
    // Whatever the command answers, the call went past the access check to the dispatcher.
    if (boot.contains("error")) {
        EXPECT_EQ(boot["error"].get<std::string>().find("not allowed by ACL"), std::string::npos);
    }
    EXPECT_EQ(app_->call("drive-settings", "return window.__test.bridge"), "object");
}

TEST_F(DesktopTest, ASubFrameGetsNoBridgeAndItsOwnCallsAreRefused) {
    const auto frame =
        app_->wait_for_value("drive-settings",
                             "const f = document.getElementById('frame').contentWindow.__frame;"
                             "return f && f.direct ? f : null");
    ASSERT_TRUE(frame.is_object()) << frame;
    EXPECT_EQ(frame["bridge"], "undefined");
    EXPECT_NE(frame["direct"].dump().find("call refused"), std::string::npos) << frame;
}

TEST_F(DesktopTest, TheWebWorkspaceMayNotifyButNotCallDriveCommandsOrListen) {
    const auto work = open_workspace();
    ASSERT_TRUE(work.is_object()) << work << " "
                                  << app_->request({{"op", "window"}, {"window", "main"}});
    EXPECT_EQ(work["bridge"], "object");
    // The notification reaches the desktop (a failing notification service is not a refusal;
    // one still under way has no answer yet).
    const auto notify = work.value("notify", Json()).dump();
    EXPECT_EQ(notify.find("not allowed"), std::string::npos) << notify;
    EXPECT_EQ(notify.find("not found"), std::string::npos) << notify;
    EXPECT_EQ(work["status"], Json({{"error", "Command drive_status not allowed by ACL"}}));
    EXPECT_EQ(work["listen"], Json({{"error", "Command plugin:event|listen not allowed by ACL"}}));
}

TEST_F(DesktopTest, EventsReachSubscribedLocalPagesOnlyWithThePayloadIntact) {
    ASSERT_TRUE(open_workspace().is_object());
    ASSERT_EQ(app_->wait_for_value("drive-settings", "return window.__test.listening || null"),
              true);
    const Json payload = {{"text", "</script><b>\"'`${x}\\"}, {"n", 1}};
    ASSERT_EQ(app_->request({{"op", "emit"}, {"event", "test://event"}, {"payload", payload}}),
              Json({{"value", nullptr}}));
    const auto events = app_->wait_for_value(
        "drive-settings", "return window.__test.events.length ? window.__test.events : null");
    EXPECT_EQ(events, Json::array({payload}));
    EXPECT_EQ(app_->call("main", "return window.__work.event === undefined"), true);

    // A payload written as text keeps its keys in the text's order.
    ASSERT_EQ(app_->request({{"op", "emit_text"},
                             {"event", "test://event"},
                             {"text", R"({"type":"z","state":{"b":1,"a":2}})"}}),
              Json({{"value", nullptr}}));
    EXPECT_EQ(app_->wait_for_value("drive-settings",
                                   "const e = window.__test.events[1]; return e ? "
                                   "Object.keys(e).join() + ';' + Object.keys(e.state).join() "
                                   ": null"),
              "type,state;b,a");
}

TEST_F(DesktopTest, ARemotePageCannotLeadItsViewIntoTheApplicationsPages) {
    ASSERT_TRUE(open_workspace().is_object());
    (void)app_->call("main", "location.href = 'tirva-app://localhost/test/boot.html'; return 1");
    // A later navigation to the workspace itself is taken: the refused one never happened.
    (void)app_->call("main", "location.href = '/work?after'; return 1");
    const auto url = app_->wait_for(
        [&] {
            return app_->request({{"op", "window"}, {"window", "main"}}).value("url", Json());
        },
        [&](const Json& v) { return v == workspace_url() + "?after"; });
    EXPECT_EQ(url, workspace_url() + "?after");
}

// The workspace sends its view to a URL of its own server that redirects into the application's
// pages, and calls "listen" (a local grant) all the while: none of its calls, before, during or
// after the redirect, is judged as a local page's.
TEST_F(DesktopTest, ARedirectIntoTheApplicationsPagesGivesTheWorkspaceNoLocalRights) {
    ASSERT_TRUE(open_workspace().is_object());
    const auto jumps_before = jumps_.load();
    ASSERT_EQ(app_->call("main", R"JS(
      const b = window.__tirvaBridge;
      const jump = window.__jump = { sent: 0, answers: [], stop: false };
      const send = () => {
        if (jump.stop) return;
        jump.sent++;
        b.invoke('plugin:event|listen', { event: 'jump', handler: 1000 + jump.sent }).then(
          () => { jump.answers.push('admitted'); navigator.sendBeacon('/admitted', 'listen'); },
          (error) => { jump.answers.push(String(error)); });
        setTimeout(send, 0);
      };
      send();
      location.href = '/jump';
      return 1;)JS"),
              1);
    const auto settled = app_->wait_for(
        [] {
            return app_->request({{"op", "window"}, {"window", "main"}});
        },
        [&](const Json& window) {
            return jumps_.load() > jumps_before && window.value("loading", true) == false;
        });
    ASSERT_GT(jumps_.load(), jumps_before) << settled;
    ASSERT_EQ(settled.value("loading", true), false) << settled;
    EXPECT_EQ(admitted_.load(), 0);

    // The redirect was refused and the workspace page is still there: every answer it got is
    // the refusal of a remote page.
    const auto jump = app_->wait_for_value("main", R"JS(
      const jump = window.__jump;
      if (!jump) return { gone: typeof window.__tirvaBridge };
      jump.stop = true;
      return jump.answers.length === jump.sent ? jump : null;)JS");
    ASSERT_TRUE(jump.contains("answers")) << jump;
    EXPECT_GT(jump["sent"].get<int>(), 0);
    for (const auto& answer : jump["answers"]) {
        EXPECT_EQ(answer, "Command plugin:event|listen not allowed by ACL");
    }
    EXPECT_EQ(app_->call("main", "return location.href"), workspace_url());
}

// A failed load shows the engine's error page under the failed URL, here one of the
// application's own: the page gets neither the bridge nor any rights, and a message it posts
// itself, with no token, is refused.
TEST_F(DesktopTest, AnErrorPageGetsNoBridge) {
    ASSERT_TRUE(open_workspace().is_object());
    const std::string missing = "tirva-app://localhost/test/missing.html";
    // The view reports the new URL as soon as the load starts, while the workspace page is
    // still shown: the error page is the first document that is not the workspace.
    const auto page = open_in_main(missing, R"JS(
      if (location.href === ')JS" + workspace_url() +
                                                R"JS(') return null;
      if (document.readyState !== 'complete' || !document.body) return null;
      const forged = { token: '', command: 'plugin:event|listen', args: { event: 'e', handler: 1 } };
      return {
        bridge: typeof window.__tirvaBridge,
        text: document.body.textContent.length > 0,
        forged: await window.webkit.messageHandlers.tirvaBridge.postMessage(JSON.stringify(forged)),
      };)JS");
    EXPECT_EQ(page, Json({{"bridge", "undefined"},
                          {"text", true},
                          {"forged", R"({"error":"call refused: not from the page's bridge"})"}}));
}

TEST_F(DesktopTest, APageThatReplacesTheGlobalsNeverSeesTheToken) {
    const auto hostile =
        open_in_main("https://" + web_host() + "/hostile", "return window.__hostile || null");
    EXPECT_EQ(hostile,
              Json({{"leaks", Json::array()},
                    {"permission", {{"value", true}}},
                    {"listen", {{"error", "Command plugin:event|listen not allowed by ACL"}}}}));
}

TEST_F(DesktopTest, ClosingHidesTheWindowAndASecondLaunchShowsTheMainWindowAndExitsZero) {
    ASSERT_EQ(app_->request({{"op", "close"}, {"window", "main"}}), Json({{"value", nullptr}}));
    auto visible = [&] {
        return app_->request({{"op", "window"}, {"window", "main"}}).value("visible", Json());
    };
    EXPECT_EQ(app_->wait_for(visible, [](const Json& v) { return v == false; }), false);
    // The page lives on in the hidden window.
    EXPECT_EQ(app_->call("main", "return 1 + 1"), 2);

    Process second({TIRVA_EXECUTABLE, "https://example.com/"}, app_->environment());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(app_->wait_for(visible, [](const Json& v) { return v == true; }), true);
}

TEST_F(DesktopTest, ASnapshotOfAWindowIsSavedAsPng) {
    const auto png = (*home_ / "main.png").string();
    ASSERT_EQ(app_->request({{"op", "snapshot"}, {"window", "main"}, {"path", png}}),
              Json({{"value", nullptr}}));
    std::ifstream file(png, std::ios::binary);
    std::string signature(8, '\0');
    file.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
}

// Without a session bus the lock file alone keeps a second instance from starting.
TEST_F(DesktopTest, WithoutASessionBusASecondProcessFindsTheLockAndExitsZero) {
    tirva::testing::TempDir home;
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    const std::vector<std::string> no_bus{
        kBootPage, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()};
    RunningApp first(home, web_host(), no_bus);
    ASSERT_EQ(first.request({{"op", "window"}, {"window", "main"}}).value("visible", Json()), true);
    Process second({TIRVA_EXECUTABLE}, first.environment());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(first.call("main", "return 2"), 2);
}

TEST_F(DesktopTest, AContextThatCannotBeBuiltEndsTheProcessWith101) {
    tirva::testing::TempDir home;
    RunningApp broken(home, "Not A Host", {kBootPage});
    EXPECT_EQ(broken.wait(), 101);
}

TEST_F(DesktopTest, ZLocalStorageSurvivesARestart) {
    ASSERT_EQ(app_->call("drive-settings", "localStorage.setItem('kept', 'yes'); return 1"), 1);
    ASSERT_EQ(app_->exit_and_wait(), 0);
    delete app_;
    app_ = new RunningApp(*home_, web_host(), {kBootPage});
    // The page reads its storage once, when it loads.
    EXPECT_EQ(app_->wait_for_value("drive-settings",
                                   "return window.__test ? String(window.__test.stored) : null"),
              "yes");
}

TEST_F(DesktopTest, ZFirstRunShowsTheSettingsWindowUntilTheMarkerIsWritten) {
    const auto marker = *home_ / "data/com.tirva.desktop/.onboarded-v1";
    // Whether the settings window is shown once its page has booted (setup has run by then).
    const auto settings_shown = [&] {
        (void)app_->wait_for_value("drive-settings", "return window.__test && window.__test.boot");
        return app_->request({{"op", "window"}, {"window", "drive-settings"}})
            .value("visible", false);
    };
    const auto stop = [&] {
        EXPECT_EQ(app_->exit_and_wait(), 0);
        delete app_;
        app_ = nullptr;
    };
    stop();
    std::filesystem::remove(marker);
    app_ = new RunningApp(*home_, web_host(), {kBootPage});
    EXPECT_TRUE(settings_shown());
    std::ifstream in(marker, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");

    stop();
    app_ = new RunningApp(*home_, web_host(), {kBootPage});
    EXPECT_FALSE(settings_shown());
}

}  // namespace

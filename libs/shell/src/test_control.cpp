/*
 * Lets a display test drive the running application over a Unix socket, and reads the test
 * settings from the environment. A thread of its own accepts one client at a time, takes a request
 * from each line and writes one answer line back. Application-wide requests are handled on that
 * thread; those for a window are run on the main thread, and their answer returns through a
 * promise that an asynchronous WebKit callback may fulfil later. Without the test hooks, the same
 * functions return empty results.
 */
#include "test_control.hpp"

#ifdef TIRVA_TEST_HOOKS

#include <cairo.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "gobject_ptr.hpp"
#include "tirva/common/json.hpp"
#include "web_window.hpp"

namespace tirva::shell {

// Generated from the files under tests/pages: path -> (media type, bytes).
const ExtraPages& generated_test_pages();

namespace {

using common::Json;

// A variable set to an empty text counts as not set.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Bounds only the wait for the answer after the main thread has started the request, not the time
// until the main thread gets to it.
constexpr auto kAnswerTimeout = std::chrono::seconds(20);

// Requests, each a JSON object with "op":
//   {"op":"call","window":L,"body":JS}  runs JS as an async function body in the window's page;
//                                       answers {"value":<its JSON result>} or {"error":text}
//   {"op":"window","window":L}          answers {"visible":bool,"url":text,"loading":bool}
//   {"op":"load","window":L,"url":U}    loads U in the window as the application's own request
//   {"op":"close","window":L}           asks the window to close, as its close button does
//   {"op":"snapshot","window":L,"path":P} saves the visible part of the page as a PNG
//   {"op":"emit","event":E,"payload":V} emits an event to the pages
//   {"op":"emit_text","event":E,"text":T} emits an event whose payload is the JSON text T
//   {"op":"exit"}                       ends the application with status 0
class SocketControl final : public TestControl {
  public:
    SocketControl(AppHandle& app, MainThread& main_thread,
                  std::function<WebWindow*(std::string_view)> find_window, int listener)
        : app_(app),
          main_(main_thread),
          find_window_(std::move(find_window)),
          listener_(listener),
          thread_([this] { serve(); }) {}
    // Shutting the listener down wakes a thread blocked in accept4 with an error, on which serve
    // returns and the join can finish.
    ~SocketControl() override {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept ends the whole thread, which is also how the destructor stops it.
            if (client < 0) return;
            // Belongs to one connection, so an unfinished line is dropped when its client leaves.
            std::string buffer;
            char chunk[4096];
            for (;;) {
                const auto got = ::read(client, chunk, sizeof chunk);
                // Zero means that the client closed its side, a negative result that reading
                // failed; both end this client only.
                if (got <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(got));
                std::size_t end;
                // One read may bring several requests or part of one. After `{"op":"exit"}`, a
                // newline and `{"op"`, the first is answered and the last five characters wait for
                // the next read.
                while ((end = buffer.find('\n')) != std::string::npos) {
                    const auto answer = common::write_json(handle(buffer.substr(0, end))) + "\n";
                    buffer.erase(0, end + 1);
                    (void)!::write(client, answer.data(), answer.size());
                }
            }
            ::close(client);
        }
    }

    Json handle(const std::string& line) {
        auto request = common::parse_json_strict(line);
        if (!request || !request->is_object()) return {{"error", "bad request"}};
        const auto op = request->value("op", "");
        // Exit, emit and emit_text concern the application as a whole, so they are answered before
        // any window is looked up.
        if (op == "exit") {
            app_.exit(0);
            return {{"value", nullptr}};
        }
        if (op == "emit") {
            auto sent = app_.emit(request->value("event", ""), request->value("payload", Json()));
            return sent ? Json{{"value", nullptr}} : Json{{"error", sent.error()}};
        }
        if (op == "emit_text") {
            auto sent =
                app_.emit_json_text(request->value("event", ""), request->value("text", ""));
            return sent ? Json{{"value", nullptr}} : Json{{"error", sent.error()}};
        }
        // Everything from here on needs a window, so even an unknown op answers "no such window"
        // when its label matches none.
        WebWindow* window = find_window_(request->value("window", ""));
        if (window == nullptr) return {{"error", "no such window"}};
        auto promise = std::make_shared<std::promise<Json>>();
        auto answer = promise->get_future();
        // Capturing by reference works because run returns only once the job has run or can no
        // longer run. The promise is captured by value, since an asynchronous request needs it
        // after this job ends.
        auto ran = main_.run([&, promise] { start(op, *request, *window, promise); });
        // The event loop had ended, so start was never called and nobody would fulfil the promise.
        if (!ran) return {{"error", ran.error()}};
        // Requests that start answers itself are ready at once; the wait matters for "call" and
        // "snapshot". A callback that comes after the timeout still finds its promise, because it
        // holds a share of it, but its answer is discarded.
        if (answer.wait_for(kAnswerTimeout) != std::future_status::ready)
            return {{"error", "timed out"}};
        return answer.get();
    }

    using Promise = std::shared_ptr<std::promise<Json>>;

    // Main thread: starts the request; the promise is kept by the callback when it is async.
    static void start(const std::string& op, const Json& request, WebWindow& window,
                      const Promise& promise) {
        if (op == "window") {
            return promise->set_value(
                {{"visible", gtk_widget_get_visible(GTK_WIDGET(window.window())) == TRUE},
                 {"url", window.url()},
                 {"loading", webkit_web_view_is_loading(window.view()) == TRUE}});
        }
        // Answers as soon as the load is asked for. A test that needs the finished page can ask
        // "window" until "loading" is false.
        if (op == "load") {
            window.load(request.value("url", ""));
            return promise->set_value({{"value", nullptr}});
        }
        if (op == "close") {
            gtk_window_close(window.window());
            return promise->set_value({{"value", nullptr}});
        }
        if (op == "call") {
            const auto body = request.value("body", "");
            // WebKit's callback takes a plain pointer, so a share of the promise goes on the heap;
            // on_called takes ownership and frees it.
            webkit_web_view_call_async_javascript_function(
                window.view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                nullptr, nullptr, &on_called, new Promise(promise));
            return;
        }
        if (op == "snapshot") {
            // The path travels with the promise, because the file is written only in on_snapshot,
            // when the request itself may be gone.
            auto* data = new std::pair<Promise, std::string>(promise, request.value("path", ""));
            webkit_web_view_get_snapshot(window.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                         WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &on_snapshot, data);
            return;
        }
        promise->set_value({{"error", "unknown op"}});
    }

    static void on_called(GObject* view, GAsyncResult* result, void* data) {
        // Takes back the share allocated in start, so it is freed on every return below.
        std::unique_ptr<Promise> promise(static_cast<Promise*>(data));
        GError* error = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error));
        // No value means that the script failed, for instance by throwing; the error then holds
        // the text for the answer.
        if (!value) {
            GErrorPtr owned(error);
            return (*promise)->set_value({{"error", owned->message}});
        }
        // Undefined has no JSON form, so a body that returns nothing answers null.
        if (jsc_value_is_undefined(value.get())) return (*promise)->set_value({{"value", nullptr}});
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        // Parsed again so that the result is nested in the answer as JSON, not as a quoted string.
        // A value for which JavaScriptCore gives no text is answered as null.
        auto parsed = common::parse_json_strict(json ? json.get() : "null");
        (*promise)->set_value(parsed ? Json{{"value", *parsed}} : Json{{"error", "not JSON"}});
    }

    static void on_snapshot(GObject* view, GAsyncResult* result, void* data) {
        std::unique_ptr<std::pair<Promise, std::string>> request(
            static_cast<std::pair<Promise, std::string>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (surface == nullptr) {
            GErrorPtr owned(error);
            return request->first->set_value({{"error", owned->message}});
        }
        // The PNG is complete, or has failed, before the answer is sent, so a test can read the
        // file once it gets a null value.
        const auto status = cairo_surface_write_to_png(surface, request->second.c_str());
        cairo_surface_destroy(surface);
        request->first->set_value(status == CAIRO_STATUS_SUCCESS
                                      ? Json{{"value", nullptr}}
                                      : Json{{"error", cairo_status_to_string(status)}});
    }

    AppHandle& app_;
    MainThread& main_;
    std::function<WebWindow*(std::string_view)> find_window_;
    int listener_;
    // Declared last because members are initialized in this order: the thread starts at once and
    // serve uses the listener and the references above.
    std::thread thread_;
};

}  // namespace

const TestSettings& test_settings() {
    // Built on the first call and then kept, so later changes to these variables have no effect.
    static const TestSettings settings = [] {
        TestSettings s;
        s.control_socket = env("TIRVA_TEST_CONTROL");
        s.web_app_host = env("TIRVA_TEST_WEB_APP_HOST");
        // Certificate checks are given up only together with a replaced web host, never by a
        // setting of their own.
        s.accept_any_certificate = s.web_app_host.has_value();
        return s;
    }();
    return settings;
}

const ExtraPages& test_pages() { return generated_test_pages(); }

// Walks the list entry by entry and returns the first whose label matches. With
// "main=/test/a.html;help=/test/b.html" and the label "help", the first entry ends at 17, 18
// characters are dropped, and the second gives "/test/b.html". An entry without "=" is skipped,
// and a path may itself contain "=", since only the first one splits.
std::optional<std::string> test_page_for(const config::WindowConfig& window) {
    const auto pages = env("TIRVA_TEST_PAGES");
    if (!pages) return std::nullopt;
    std::string_view rest = *pages;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const auto entry = rest.substr(0, end);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && entry.substr(0, eq) == window.label)
            return std::string(entry.substr(eq + 1));
        // The last entry has no semicolon after it: substr took all the rest, and there is nothing
        // left to step over.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::unique_ptr<TestControl> start_test_control(
    AppHandle& app, MainThread& main_thread,
    std::function<WebWindow*(std::string_view label)> find_window) {
    const auto& path = test_settings().control_socket;
    if (!path) return nullptr;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || path->size() >= sizeof address.sun_path) return nullptr;
    // The address was zeroed and the path is shorter than the field, so a terminating zero always
    // follows the copied text.
    std::copy(path->begin(), path->end(), address.sun_path);
    ::unlink(path->c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        ::close(listener);
        return nullptr;
    }
    // The control object takes over the listening socket and closes it when destroyed.
    return std::make_unique<SocketControl>(app, main_thread, std::move(find_window), listener);
}

}  // namespace tirva::shell

#else

namespace tirva::shell {

// The variables are not even read in this build: no socket, no replaced host, and
// accept_any_certificate stays false.
const TestSettings& test_settings() {
    static const TestSettings none;
    return none;
}

const ExtraPages& test_pages() {
    static const ExtraPages none;
    return none;
}

std::optional<std::string> test_page_for(const config::WindowConfig&) { return std::nullopt; }

// Null is also what the hooked build gives when no socket path is set, so callers treat both
// alike.
std::unique_ptr<TestControl> start_test_control(AppHandle&, MainThread&,
                                                std::function<WebWindow*(std::string_view)>) {
    return nullptr;
}

}  // namespace tirva::shell

#endif

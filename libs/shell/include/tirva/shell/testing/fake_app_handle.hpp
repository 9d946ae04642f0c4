// A recording application handle for tests of the application's code without a desktop.
// Windows "main" and "drive-settings" exist; every call is recorded; `spawn` starts a real
// thread per task and `join_tasks` waits for them all; `run_on_main` runs inline.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tirva/common/task.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/config/context.hpp"
#include "tirva/shell/app_handle.hpp"

namespace tirva::shell::testing {

// One mutex guards the recorded calls and the failures a test presets; `states_` has a lock of its
// own, and `context_` is set once, in the constructor. The `AppHandle` overrides append to the
// records, the test controls change what later calls answer, and the accessors return copies, so a
// test may read while tasks still run. Call `join_tasks` before checking what a task did, or the
// copy may miss it.
class FakeAppHandle final : public AppHandle {
  public:
    // Equality covers `payload_text` too: `emit` with the value {"a":1} and `emit_json_text` with
    // the text {"a":1} give equal payloads but unequal records.
    struct Emitted {
        std::string event;
        common::Json payload;
        std::string payload_text;  // as given to `emit_json_text`; empty after `emit`
        bool operator==(const Emitted&) const = default;
    };
    struct Notification {
        std::string title;
        std::string body;
        bool operator==(const Notification&) const = default;
    };

    FakeAppHandle() {
        auto built = config::build_context({}, config::embedded_asset_table());
        // A failed build leaves the constructor by exception, so every constructed handle holds a
        // context and `context()` can dereference it unchecked.
        if (!built) throw std::runtime_error(built.error().to_string());
        context_.emplace(std::move(*built));
    }
    // Tasks use `this` to lock `mutex_` and append to `finished_`, so they must end before the
    // members are destroyed.
    ~FakeAppHandle() override { join_tasks(); }

    const config::AppContext& context() const override { return *context_; }
    ManagedStates& states() override { return states_; }

    bool has_window(std::string_view label) override {
        common::Lock lock(mutex_);
        return windows_.contains(std::string(label));
    }
    [[nodiscard]] Outcome show_window(std::string_view label) override {
        return window_op("show", label);
    }
    [[nodiscard]] Outcome hide_window(std::string_view label) override {
        return window_op("hide", label);
    }
    [[nodiscard]] Outcome unminimize_window(std::string_view label) override {
        return window_op("unminimize", label);
    }
    [[nodiscard]] Outcome focus_window(std::string_view label) override {
        return window_op("focus", label);
    }
    [[nodiscard]] Outcome eval_in_window(std::string_view label, std::string_view script) override {
        // The script becomes part of the operation's name and is not run: script "f()" for window
        // "main" is recorded as "eval f() main".
        return window_op("eval " + std::string(script), label);
    }

    [[nodiscard]] Outcome emit(std::string_view event, const common::Json& payload) override {
        common::Lock lock(mutex_);
        emitted_.push_back({std::string(event), payload, {}});
        return {};
    }

    [[nodiscard]] Outcome emit_json_text(std::string_view event,
                                         std::string_view payload_json) override {
        // The inherited version would pass only the decoded value to `emit`; this one also keeps
        // the text as written, key order included. Text that does not parse gives the parser's
        // message and records nothing.
        auto payload = common::parse_json_strict(payload_json);
        if (!payload) return std::unexpected(payload.error().message);
        common::Lock lock(mutex_);
        emitted_.push_back({std::string(event), std::move(*payload), std::string(payload_json)});
        return {};
    }

    [[nodiscard]] Outcome build_tray(TraySpec spec) override {
        common::Lock lock(mutex_);
        // Checked before anything is stored, so a refused tray leaves neither its items nor itself
        // in the records.
        if (tray_failure_) return std::unexpected(*tray_failure_);
        for (const auto& entry : spec.menu) {
            // Items of all trays share one map, so a later tray that reuses an item id replaces
            // the earlier entry. The entries are copied here because `spec` is moved away below.
            if (!entry.is_separator()) menu_items_[entry.id] = entry;
        }
        trays_.push_back(std::move(spec));
        return {};
    }
    bool has_tray(std::string_view tray_id) override {
        common::Lock lock(mutex_);
        return std::ranges::any_of(trays_, [&](const TraySpec& t) { return t.id == tray_id; });
    }
    [[nodiscard]] Outcome set_tray_tooltip(std::string_view tray_id,
                                           std::string_view text) override {
        common::Lock lock(mutex_);
        for (auto& tray : trays_) {
            if (tray.id == tray_id) {
                // Changes the stored spec itself, so `trays()` shows the new tooltip. If two trays
                // share an id, only the first one built is changed.
                tray.tooltip = text;
                return {};
            }
        }
        return std::unexpected("tray not found: " + std::string(tray_id));
    }
    [[nodiscard]] Outcome set_menu_item_text(std::string_view item_id,
                                             std::string_view text) override {
        common::Lock lock(mutex_);
        const auto found = menu_items_.find(std::string(item_id));
        if (found == menu_items_.end()) return std::unexpected(item_missing(item_id));
        // Only the entry in `menu_items_` changes. `trays()` keeps the menu as it was built, so
        // read the current text or enabled flag through `menu_item()`.
        found->second.text = text;
        return {};
    }
    [[nodiscard]] Outcome set_menu_item_enabled(std::string_view item_id, bool enabled) override {
        common::Lock lock(mutex_);
        const auto found = menu_items_.find(std::string(item_id));
        if (found == menu_items_.end()) return std::unexpected(item_missing(item_id));
        found->second.enabled = enabled;
        return {};
    }

    [[nodiscard]] Outcome open_url(std::string_view url) override {
        common::Lock lock(mutex_);
        // Recorded ahead of the failure check, so a test can see which URL was tried. URLs and
        // paths share this list in call order.
        opened_.emplace_back(url);
        if (open_failure_) return std::unexpected(*open_failure_);
        return {};
    }
    [[nodiscard]] Outcome open_path(std::string_view path) override {
        common::Lock lock(mutex_);
        opened_.emplace_back(path);
        return {};
    }
    [[nodiscard]] Outcome notify(std::string_view title, std::string_view body) override {
        common::Lock lock(mutex_);
        notifications_.push_back({std::string(title), std::string(body)});
        return {};
    }
    void on_open_urls(OpenUrlsHandler handler) override {
        common::Lock lock(mutex_);
        // The handler is only stored; a test plays the desktop by fetching it with
        // `open_urls_handler()` and calling it. A later registration replaces the former one.
        open_urls_handler_ = std::move(handler);
    }
    void exit(int code) override {
        common::Lock lock(mutex_);
        // Nothing stops: tasks go on, later calls still work, and a second call overwrites the
        // code.
        exit_code_ = code;
    }
    [[nodiscard]] Outcome run_on_main(std::move_only_function<void()> fn) override {
        // Runs on the calling thread, whichever that is, and without `mutex_` held, so `fn` may
        // use this handle. An exception from `fn` reaches the caller.
        fn();
        return {};
    }
    void spawn(std::string name, std::move_only_function<void()> body) override {
        // The lock is taken only after `body` returns, so the body may call this handle, `spawn`
        // included. The lambda holds its own copy of `name` because the original is moved into
        // `spawned_` below.
        auto task = common::spawn_task(name, [this, name, body = std::move(body)]() mutable {
            body();
            common::Lock lock(mutex_);
            finished_.push_back(name);
        });
        // The task may already be running here, so a short one can show up in `finished_` before
        // its name is in `spawned_`.
        common::Lock lock(mutex_);
        spawned_.push_back(std::move(name));
        tasks_.push_back(std::move(task));
    }

    // Waits for every task spawned so far, and for those they spawn.
    void join_tasks() {
        // A task stores the handles of the tasks it spawns before it ends, so once a batch is
        // joined, its children are in `tasks_` for the next round. An empty round means that
        // nothing is left.
        for (;;) {
            std::vector<common::TaskHandle> tasks;
            {
                common::Lock lock(mutex_);
                // Takes the batch out under the lock but joins it outside: a task needs `mutex_`
                // to record its end, so joining with the lock held would deadlock.
                tasks.swap(tasks_);
            }
            if (tasks.empty()) return;
            // The result of the join is dropped, so a task that threw shows only by its name
            // missing from `finished()`.
            for (auto& task : tasks) (void)task.join();
        }
    }

    // Test controls.
    void remove_window(std::string_view label) {
        common::Lock lock(mutex_);
        windows_.erase(std::string(label));
    }
    // Every later window operation fails with `why`.
    void fail_window_ops(std::string why) {
        // `has_window` does not look at this failure and still answers from the set of windows.
        common::Lock lock(mutex_);
        window_failure_ = std::move(why);
    }
    void fail_tray(std::string why) {
        common::Lock lock(mutex_);
        tray_failure_ = std::move(why);
    }
    // Every later `open_url` fails with `why` (the URL is still recorded).
    void fail_open_url(std::string why) {
        common::Lock lock(mutex_);
        open_failure_ = std::move(why);
    }

    // What was recorded. Window operations read "<op> <label>", failed ones too.
    std::vector<std::string> window_ops() const { return locked_copy(&FakeAppHandle::window_ops_); }
    std::vector<Emitted> emitted() const { return locked_copy(&FakeAppHandle::emitted_); }
    std::vector<TraySpec> trays() const { return locked_copy(&FakeAppHandle::trays_); }
    std::optional<MenuEntry> menu_item(std::string_view id) const {
        common::Lock lock(mutex_);
        const auto found = menu_items_.find(std::string(id));
        if (found == menu_items_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> opened() const { return locked_copy(&FakeAppHandle::opened_); }
    std::vector<Notification> notifications() const {
        return locked_copy(&FakeAppHandle::notifications_);
    }
    std::vector<std::string> spawned() const { return locked_copy(&FakeAppHandle::spawned_); }
    // The names of the tasks that have ended, in the order they ended (a task that threw is
    // not among them).
    std::vector<std::string> finished() const { return locked_copy(&FakeAppHandle::finished_); }
    std::optional<int> exit_code() const { return locked_copy(&FakeAppHandle::exit_code_); }
    OpenUrlsHandler open_urls_handler() const {
        return locked_copy(&FakeAppHandle::open_urls_handler_);
    }

  private:
    // Shared path of the five window operations. The attempt is recorded first, then a missing
    // window is reported ahead of a preset failure: after `fail_window_ops("busy")`, showing "x"
    // records "show x" and fails with "window not found: x", while showing "main" fails with
    // "busy".
    [[nodiscard]] Outcome window_op(std::string op, std::string_view label) {
        common::Lock lock(mutex_);
        window_ops_.push_back(op + " " + std::string(label));
        if (!windows_.contains(std::string(label))) {
            return std::unexpected("window not found: " + std::string(label));
        }
        if (window_failure_) return std::unexpected(*window_failure_);
        return {};
    }
    static std::string item_missing(std::string_view id) {
        return "menu item not found: " + std::string(id);
    }
    // Copies the member while the lock is held, so the caller gets a snapshot that later calls do
    // not change. It takes `mutex_` itself; do not call it from code that already holds it.
    template <typename T>
    T locked_copy(T FakeAppHandle::*member) const {
        common::Lock lock(mutex_);
        return this->*member;
    }

    std::optional<config::AppContext> context_;
    ManagedStates states_;
    mutable common::Mutex mutex_;
    std::set<std::string> windows_ TIRVA_GUARDED_BY(mutex_){"main", "drive-settings"};
    std::optional<std::string> window_failure_ TIRVA_GUARDED_BY(mutex_);
    std::optional<std::string> tray_failure_ TIRVA_GUARDED_BY(mutex_);
    std::optional<std::string> open_failure_ TIRVA_GUARDED_BY(mutex_);
    std::vector<std::string> window_ops_ TIRVA_GUARDED_BY(mutex_);
    std::vector<Emitted> emitted_ TIRVA_GUARDED_BY(mutex_);
    std::vector<TraySpec> trays_ TIRVA_GUARDED_BY(mutex_);
    // Current state of the menu items by id; separators have no id and are left out.
    std::map<std::string, MenuEntry> menu_items_ TIRVA_GUARDED_BY(mutex_);
    std::vector<std::string> opened_ TIRVA_GUARDED_BY(mutex_);
    std::vector<Notification> notifications_ TIRVA_GUARDED_BY(mutex_);
    std::vector<std::string> spawned_ TIRVA_GUARDED_BY(mutex_);
    std::vector<std::string> finished_ TIRVA_GUARDED_BY(mutex_);
    std::vector<common::TaskHandle> tasks_ TIRVA_GUARDED_BY(mutex_);
    std::optional<int> exit_code_ TIRVA_GUARDED_BY(mutex_);
    OpenUrlsHandler open_urls_handler_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::shell::testing

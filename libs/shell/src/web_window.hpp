// One application window: a GTK window holding one web view, both named by the window's label.
// The window hands its close requests to the window-event handler, gives the bridge (with a
// token of its own) to each document that may have it, passes each bridge call on with the
// caller taken from the document that committed last (see page_loads.hpp), and refuses the
// navigations into the asset scheme that the application did not start.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "main_thread.hpp"
#include "page_loads.hpp"
#include "tirva/config/configuration.hpp"
#include "tirva/shell/page_call.hpp"

namespace tirva::shell {

struct WindowHooks {
    const config::AccessControlState* access = nullptr;
    MainThread* main_thread = nullptr;
    std::function<bool(std::string_view label)> close_requested;  // true: refuse the close
    std::function<void(PageCall call)> page_call;
    std::function<void(ViewId view)> page_replaced;
};

class WebWindow {
  public:
    // Creates the window and its view and starts loading `url`; shows it when the
    // configuration says so.
    WebWindow(const config::WindowConfig& config, const config::Image& icon, ViewId id,
              WebKitWebContext* context, std::string url, PageLoads::TokenSource tokens,
              WindowHooks hooks);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return label_; }
    ViewId id() const { return id_; }
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    // The URL the view shows, which may name a load that has not committed: never a ground
    // for rights.
    std::string url() const;
    // Whether the document that committed last is one of the application's own pages.
    bool page_is_local() const { return loads_.page_is_local(); }
    // Loads `url` as the application's own request.
    void load(const std::string& url);

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, WebWindow* self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, WebWindow* self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, WebWindow* self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, WebWindow* self);
    // Records the accepted response of the coming document at `url` and injects the bridge
    // into that document when it may have it.
    void prepare_document(std::string url);

    std::string label_;
    ViewId id_;
    PageLoads loads_;
    WindowHooks hooks_;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tirva::shell

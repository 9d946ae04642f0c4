// One application window: a GTK window holding one web view, both named by the window's label.
// The window hands its close requests to the window-event handler, gives the bridge to the
// pages that may have it, passes each bridge call on with the caller taken from the view, and
// refuses a remote page's navigation into the asset scheme.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "main_thread.hpp"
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
              WebKitWebContext* context, std::string url, std::string token, WindowHooks hooks);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return label_; }
    ViewId id() const { return id_; }
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    std::string url() const;

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, WebWindow* self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, WebWindow* self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, WebWindow* self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, WebWindow* self);
    // Injects the bridge into the coming document when `url` may have it, else none.
    void prepare_document(std::string_view url);

    std::string label_;
    ViewId id_;
    std::string token_;
    WindowHooks hooks_;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tirva::shell

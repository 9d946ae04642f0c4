/*
 * Builds one GTK window around one WebKit view and joins their signals to the page-load record and
 * the window's hooks. A navigation passes the policy handler, its main-frame response decides
 * whether a bridge script is injected, and the commit tells the hooks that the page was replaced.
 * A bridge message then travels the other way: it is decoded against the load record, given its
 * caller and a reply channel, and handed to the page-call hook. The signal handlers hold a raw
 * pointer to the window object, so the destructor disconnects them before anything is torn down.
 */
#include "web_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "bridge_script.hpp"
#include "gobject_ptr.hpp"

namespace tirva::shell {
namespace {

// The reply channel of one bridge call; answers on the main thread.
Reply::Sender reply_sender(MainThread& main_thread, WebKitScriptMessageReply* reply,
                           JSCContext* context) {
    // The answer may come long after the signal handler has returned, so the sender holds its own
    // references to both objects. The posted task gives them back, which is why a sender may be
    // called only once.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    return [&main_thread, reply, context](CallResult result) {
        auto text = answer_text(result);
        const bool posted = main_thread.post([reply, context, text = std::move(text)] {
            GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
            webkit_script_message_reply_return_value(reply, value.get());
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
        (void)posted;  // after the loop has ended the page is gone: nothing to answer
    };
}

}  // namespace

WebWindow::WebWindow(const config::WindowConfig& config, const config::Image& icon, ViewId id,
                     WebKitWebContext* context, std::string url, PageLoads::TokenSource tokens,
                     WindowHooks hooks)
    : label_(config.label), id_(id), loads_(std::move(tokens)), hooks_(std::move(hooks)) {
    // The content manager comes first because the view accepts it, like the web context, only at
    // construction. The reference created here is the one the destructor drops.
    content_ = webkit_user_content_manager_new();
    const std::string handler(kBridgeHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, handler.c_str(), nullptr);
    g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&WebWindow::on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content_, nullptr));
    // A document restored from the back-forward cache would come back with the bridge and
    // token of an older load: documents are loaded afresh instead.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_), FALSE);
    // Both handlers are connected before the first load below, so that load is checked and
    // recorded like every later one.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Holds a reference of the object's own, so that window_ remains valid after
    // gtk_widget_destroy until the destructor unrefs it.
    g_object_ref_sink(window_);
    auto* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    // One limit is enough to set the hint; the absent one counts as 0. A minimum width of 400
    // alone gives 400 by 0, which leaves the height free.
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    // The pixbuf borrows the RGBA bytes without copying them and the window keeps the pixbuf, so
    // the pixels must outlive the window's use of the icon. Rows are packed: a width of 32 gives a
    // stride of 128 bytes.
    if (!icon.rgba.empty()) {
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
            static_cast<int>(icon.width), static_cast<int>(icon.height),
            static_cast<int>(icon.width * 4), nullptr, nullptr));
        gtk_window_set_icon(window, pixbuf.get());
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
    // The container takes over the view's floating reference, so the view is destroyed with the
    // window and the destructor has no unref for it.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    load(url);
    if (config.visible) gtk_widget_show(window_);
}

WebWindow::~WebWindow() {
    // Destroying the widgets can still emit signals, and these would reach an object whose
    // destruction has begun. The view must be disconnected while the window still keeps it alive.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(content_);
}

std::string WebWindow::url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri == nullptr ? std::string() : std::string(uri);
}

void WebWindow::load(const std::string& url) {
    // The load is announced before WebKit starts it, so that the policy handler can tell it from a
    // navigation the page began.
    loads_.application_loads(url);
    webkit_web_view_load_uri(view_, url.c_str());
}

void WebWindow::prepare_document(std::string url) {
    // The scripts of the previous document go first, so each early return below leaves the coming
    // document without a bridge.
    webkit_user_content_manager_remove_all_scripts(content_);
    const bool bridge = page_gets_bridge(*hooks_.access, label_, url);
    // There are three outcomes: an error is logged, an empty token means no bridge and is silent,
    // and a token is built into the script.
    auto token = loads_.response_accepted(url, bridge);
    if (!token) {
        std::fprintf(stderr, "no bridge for %s: %s\n", url.c_str(), token.error().c_str());
        return;
    }
    if (!*token) return;
    const auto source = bridge_script(**token);
    // The script goes to the top frame only, which keeps the token out of embedded frames, and
    // runs at document start, before the page's own scripts.
    auto* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, WebWindow* self) {
    // TRUE stops GTK's default handling of the event, which would destroy the window.
    return self->hooks_.close_requested(self->label_) ? TRUE : FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, WebWindow* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* target =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!self->loads_.admits_navigation(target == nullptr ? "" : target,
                                            webkit_navigation_action_is_redirect(action))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Responses for subframes and other resources must not pass here, since each call replaces
        // the injected script and the accepted response of the main document.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
            auto* response = webkit_response_policy_decision_get_response(response_decision);
            const char* uri = webkit_uri_response_get_uri(response);
            self->prepare_document(uri == nullptr ? "" : uri);
        }
    }
    return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, WebWindow* self) {
    if (event == WEBKIT_LOAD_STARTED) {
        // A load that commits with no accepted response (an error page) gets no bridge.
        webkit_user_content_manager_remove_all_scripts(self->content_);
        self->loads_.load_started();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        // The record moves to the new document first, so the hook already sees the page that
        // replaced the old one.
        self->loads_.committed();
        self->hooks_.page_replaced(self->id_);
    }
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, WebWindow* self) {
    GCharPtr text(jsc_value_to_string(value));
    auto sender = reply_sender(*self->hooks_.main_thread, reply, jsc_value_get_context(value));
    auto call = self->loads_.decode_call(text ? text.get() : "");
    if (!call) {
        // An undecodable message has no command to name, so the handler's name stands in. It is
        // still answered, because the page's promise would otherwise stay pending.
        Reply(std::string(kBridgeHandler), std::move(sender)).send(std::unexpected(call.error()));
        return TRUE;
    }
    // The reply copies the command name before the next statement moves it away. The caller's URL
    // comes from the committed document, and without one it is empty.
    Reply answer(call->command, std::move(sender));
    PageCall page_call{std::move(call->command), std::move(call->args),
                       PageCaller{self->id_, self->label_, self->loads_.page().url.value_or("")},
                       std::move(answer)};
    self->hooks_.page_call(std::move(page_call));
    return TRUE;
}

}  // namespace tirva::shell

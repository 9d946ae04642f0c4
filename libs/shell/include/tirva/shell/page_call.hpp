// A call from a page, as the desktop layer received it, and the routing that every such call
// goes through: the access check first, then the plugin that owns the command or the
// application's command handler. Who called (window, web view, URL) comes from the receiving
// web view and the document that committed in it last, never from the message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/common/json.hpp"
#include "tirva/config/context.hpp"
#include "tirva/shell/app_handle.hpp"
#include "tirva/shell/reply.hpp"

namespace tirva::shell {

using ViewId = std::uint64_t;

// The page that made a call.
struct PageCaller {
    ViewId view = 0;
    std::string window;  // window label; each window has one web view of the same label
    std::string url;     // the committed document's URL; empty for a page with no rights
    config::Caller acl_caller() const { return {window, window, url}; }
};

struct PageCall {
    std::string command;  // "drive_status", or "plugin:<plugin>|<command>"
    common::Json args;
    PageCaller caller;
    Reply reply;
};

// One call routed to a plugin, after the access check.
struct PluginRequest {
    AppHandle& app;
    const config::AccessControlState& access;
    std::string_view command;  // the part after '|'
    const common::Json& args;
    const PageCaller& caller;
    const std::vector<const config::CommandGrant*>& grants;  // the grants that admitted it
    Reply& reply;
};

// Answers a request and returns true, or returns false for a command it does not know (the
// router then answers "Command <key> not found").
using PluginHandler = std::function<bool(PluginRequest& request)>;

struct Plugin {
    std::string name;
    PluginHandler handle;  // empty: the plugin has no command that a page may use
};

// The application's handler of its own commands: true when it took the call.
using InvokeHandler = std::function<bool(const std::shared_ptr<AppHandle>& app, CommandCall& call)>;

// The text a page receives as the answer of its call: {"value":<answer>} or {"error":<text>},
// with the answer's object keys in the order the command wrote them.
std::string answer_text(const CallResult& result);

// Whether the page at `url` in window `window` gets the bridge: a page of the asset scheme, or
// a page that a remote grant admits in that window.
bool page_gets_bridge(const config::AccessControlState& access, std::string_view window,
                      std::string_view url);

class CallRouter {
  public:
    CallRouter(std::shared_ptr<AppHandle> app, const config::AccessControlState& access,
               std::vector<Plugin> plugins, InvokeHandler invoke);

    // Checks and routes one call; it is answered exactly once, now or later by its task.
    void route(PageCall call) const;

  private:
    std::shared_ptr<AppHandle> app_;
    const config::AccessControlState& access_;
    std::vector<Plugin> plugins_;
    InvokeHandler invoke_;
};

}  // namespace tirva::shell

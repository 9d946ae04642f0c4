// The plugins whose commands pages may call: events (listen, unlisten), notifications, the
// opener and the shell's URL opening. Every other plugin is registered without commands; a page
// that calls one gets "Command <key> not found".
#pragma once

#include <memory>
#include <string>

#include "tirva/shell/page_call.hpp"
#include "tirva/shell/subscriptions.hpp"

namespace tirva::shell {

// "event": `listen` {event, handler} records a subscription of the calling page and answers
// the handler's number; `unlisten` {event, eventId} removes it.
Plugin event_plugin(std::shared_ptr<Subscriptions> subscriptions);

// "notification": `notify` {options: {title, body}} shows a desktop notification; the
// permission queries answer that permission is granted.
Plugin notification_plugin();

// "opener": `open_url` {url} opens a URL that the grant's scope admits, as the URL parser
// serializes it: the text that was checked is the text that is opened.
Plugin opener_plugin();

// "shell": `open` {path} opens an http, https, mailto or tel URL, never anything else.
Plugin shell_plugin();

// A plugin without commands for pages.
Plugin inert_plugin(std::string name);

}  // namespace tirva::shell

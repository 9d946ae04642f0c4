/*
 * Builds the built-in plugins, each a name paired with a handler for its commands. A handler
 * returns false, with the reply untouched, for a command it does not know; otherwise it returns
 * true after answering or after handing the reply to a task. Quick answers are sent in place,
 * while notifications and URL opening go through answer_from_task. Arguments come from the page as
 * JSON of no certain shape, so they are read through string_member or behind an is_object check.
 */
#include "tirva/shell/plugins.hpp"

#include <fmt/format.h>

#include <array>

#include "tirva/common/url.hpp"

namespace tirva::shell {
namespace {

using common::Json;

// Gives an empty string when `object` is not an object, the key is missing or its value is not a
// string, so callers need no type checks of their own.
std::string string_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Runs `open` off the main thread (the desktop's launcher may take a while) and answers with
// its outcome.
void answer_from_task(PluginRequest& request, std::string task_name,
                      std::move_only_function<Outcome(AppHandle&)> work) {
    // The task can outlive `request`, so the reply and the work are moved into it and only the
    // application is held by reference, which must therefore outlive the task. After this call the
    // caller must not answer through request.reply.
    request.app.spawn(std::move(task_name), [&app = request.app, reply = std::move(request.reply),
                                             work = std::move(work)]() mutable {
        auto outcome = work(app);
        // Success carries no value, so the page gets null; a failure passes on the error of the
        // work.
        reply.send(outcome ? CallResult(Json(nullptr)) : std::unexpected(outcome.error()));
    });
}

}  // namespace

Plugin event_plugin(std::shared_ptr<Subscriptions> subscriptions) {
    return {"event", [subscriptions](PluginRequest& request) {
                const auto event = string_member(request.args, "event");
                const bool listen = request.command == "listen";
                if (!listen && request.command != "unlisten") return false;
                // The two commands name the same number differently: "handler" for listen,
                // "eventId" for unlisten. Arguments that are no object, or lack the member, give a
                // null value, which the check below refuses.
                const auto& id = request.args.is_object()
                                     ? request.args.value(listen ? "handler" : "eventId", Json())
                                     : Json();
                // The sign is checked before the unsigned read below, where -1 would turn into a
                // huge handler number. So 0 and 7 pass, while -1, 1.5 and "7" are refused.
                if (event.empty() || !id.is_number_integer() || id.get<std::int64_t>() < 0) {
                    request.reply.send(std::unexpected(
                        fmt::format("invalid args for command plugin:event|{}", request.command)));
                    return true;
                }
                const auto handler = id.get<std::uint64_t>();
                if (listen) {
                    subscriptions->add(request.caller.view, event, handler);
                    // The handler number doubles as the event id: listening with handler 7 answers
                    // 7, and unlisten removes that entry when given eventId 7.
                    request.reply.send(Json(handler));
                } else {
                    subscriptions->remove(request.caller.view, event, handler);
                    request.reply.send(Json(nullptr));
                }
                return true;
            }};
}

Plugin notification_plugin() {
    return {"notification", [](PluginRequest& request) {
                if (request.command == "is_permission_granted") {
                    // Permission questions get a fixed yes, without asking the desktop or the
                    // user.
                    request.reply.send(Json(true));
                } else if (request.command == "request_permission" ||
                           request.command == "permission_state") {
                    request.reply.send(Json("granted"));
                } else if (request.command == "notify") {
                    // Missing options become an empty object, so the title and body come out as
                    // empty strings and the notification is still attempted.
                    const Json options = request.args.is_object()
                                             ? request.args.value("options", Json::object())
                                             : Json::object();
                    answer_from_task(request, "notify",
                                     [title = string_member(options, "title"),
                                      body = string_member(options, "body")](AppHandle& app) {
                                         return app.notify(title, body);
                                     });
                } else {
                    return false;
                }
                return true;
            }};
}

Plugin opener_plugin() {
    return {"opener", [](PluginRequest& request) {
                if (request.command != "open_url") return false;
                const auto url = string_member(request.args, "url");
                // The scope judges the URL as serialized, and exactly that text is opened: the
                // launcher may read the raw text differently (a backslash before '@', for one).
                const auto parsed = common::Url::parse(url);
                const auto href = parsed ? parsed->href() : std::string();
                bool admitted = false;
                // One admitting grant is enough. Grants without a scope are passed over, and a
                // scope check that fails counts as a no without cancelling the yes of another
                // grant. With no grants, or a URL that does not parse, nothing is admitted.
                for (const auto* grant : request.grants) {
                    if (!parsed || !grant->scope_id) continue;
                    auto admits = request.access.scope_admits_url(*grant->scope_id, href);
                    admitted = admitted || (admits && *admits);
                }
                if (!admitted) {
                    // The refusal quotes the URL as the page wrote it, not the serialized form
                    // that was judged.
                    request.reply.send(std::unexpected(config::open_url_refusal(url)));
                    return true;
                }
                answer_from_task(request, "open_url",
                                 [href](AppHandle& app) { return app.open_url(href); });
                return true;
            }};
}

Plugin shell_plugin() {
    return {
        "shell", [](PluginRequest& request) {
            if (request.command != "open") return false;
            const auto target = string_member(request.args, "path");
            constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
            auto url = common::Url::parse(target);
            if (!url || std::ranges::find(kSchemes, url->scheme()) == kSchemes.end()) {
                request.reply.send(std::unexpected(fmt::format(
                    "Not allowed to open {}: only http, https, mailto and tel URLs open", target)));
                return true;
            }
            // The serialized URL is opened, not the raw argument, so the launcher gets the form
            // whose scheme was checked.
            answer_from_task(request, "shell_open",
                             [href = url->href()](AppHandle& app) { return app.open_url(href); });
            return true;
        }};
}

// The null handler gives a plugin that has a name but no commands of its own.
Plugin inert_plugin(std::string name) { return {std::move(name), nullptr}; }

}  // namespace tirva::shell

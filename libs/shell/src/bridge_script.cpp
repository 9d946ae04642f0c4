/*
 * Holds the page's half of the bridge as script text and checks the calls that come back from it.
 * bridge_script builds the script for one document by putting that document's token into the
 * source. The script sends the token along with each call as JSON text, and decode_bridge_call
 * accepts a message only when the token is the expected one. Events go the other way: the body
 * from deliver_event_function calls the script's __deliver, which hands the payload to the
 * handlers whose id and event name both match.
 */
#include "bridge_script.hpp"

#include "tirva/common/json.hpp"

namespace tirva::shell {
namespace {

// bridge_script searches the source for this text, so it must stay the same here and in the
// script's token constant. Without a match, find returns npos and replace throws
// std::out_of_range.
constexpr std::string_view kTokenPlaceholder = "@TOKEN@";

// Everything the script calls after it is injected is its own copy, taken before any script
// of the page runs, so that a page that replaces a global (JSON.stringify, a prototype's
// method) never sees the token or the calls. The message is a null-prototype object, so no
// inherited toJSON reaches it either.
constexpr std::string_view kBridgeSource = R"JS((() => {
  'use strict';
  const uncurry = Function.prototype.call.bind(Function.prototype.call);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const hasOwn = Object.prototype.hasOwnProperty;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const then = Promise.prototype.then;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const logError = console.error;
  const consoleObject = console;
  const post = window.webkit.messageHandlers.tirvaBridge;
  const postMessage = uncurry(Function.prototype.bind, post.postMessage, post);
  const token = '@TOKEN@';
  const handlers = new Map();
  let nextHandler = 1;

  const invoke = (command, args = {}) => {
    const message = { __proto__: null, token, command: toText(command), args: args ?? {} };
    return uncurry(then, postMessage(stringify(message)), (text) => {
      const answer = parse(text);
      if (uncurry(hasOwn, answer, 'error')) throw answer.error;
      return answer.value;
    });
  };

  const listen = async (event, handler) => {
    const id = nextHandler++;
    const name = toText(event);
    uncurry(mapSet, handlers, id, { event: name, handler });
    try {
      await invoke('plugin:event|listen', { event: name, handler: id });
    } catch (error) {
      uncurry(mapDelete, handlers, id);
      throw error;
    }
    return async () => {
      if (!uncurry(mapDelete, handlers, id)) return;
      await invoke('plugin:event|unlisten', { event: name, eventId: id });
    };
  };

  // Called by the application with the payload's and the handler ids' JSON texts.
  const deliver = (event, payloadText, idsText) => {
    const payload = parse(payloadText);
    const ids = parse(idsText);
    for (let i = 0; i < ids.length; i++) {
      const entry = uncurry(mapGet, handlers, ids[i]);
      if (entry === undefined || entry.event !== event) continue;
      try {
        entry.handler(payload);
      } catch (error) {
        uncurry(logError, consoleObject, error);
      }
    }
  };

  defineProperty(window, '__tirvaBridge', {
    value: freeze({ invoke, listen, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

// The names event, payload and handlers are the function's arguments, so they must equal the keys
// of the dictionary the caller passes.
constexpr std::string_view kDeliverEvent =
    "window.__tirvaBridge.__deliver(event, payload, handlers);";

}  // namespace

std::string bridge_script(std::string_view token) {
    std::string source(kBridgeSource);
    // Only the first occurrence is replaced, so the placeholder must not appear earlier in the
    // script, not even in a comment.
    source.replace(source.find(kTokenPlaceholder), kTokenPlaceholder.size(), token);
    return source;
}

std::string_view deliver_event_function() { return kDeliverEvent; }

std::expected<BridgeCall, std::string> decode_bridge_call(std::string_view message,
                                                          std::string_view token) {
    constexpr auto kRefused = "call refused: not from the page's bridge";
    auto parsed = common::parse_json_strict(message);
    if (!parsed || !parsed->is_object()) return std::unexpected(kRefused);
    const auto sent_token = parsed->find("token");
    const auto command = parsed->find("command");
    // The order matters: each iterator is compared with end() before it is read. The empty token
    // comes first because a message carrying an empty token string would otherwise match it.
    if (token.empty() || sent_token == parsed->end() || !sent_token->is_string() ||
        sent_token->get<std::string>() != token || command == parsed->end() ||
        !command->is_string()) {
        return std::unexpected(kRefused);
    }
    // The arguments are optional: {"token":"t","command":"c"} gives an empty object. A value that
    // is present is passed on whatever its JSON type, so the command has to check it.
    const auto args = parsed->find("args");
    return BridgeCall{command->get<std::string>(),
                      args == parsed->end() ? common::Json::object() : *args};
}

}  // namespace tirva::shell

#include "bridge_script.hpp"

#include "tirva/common/json.hpp"

namespace tirva::shell {
namespace {

constexpr std::string_view kTokenPlaceholder = "@TOKEN@";

constexpr std::string_view kBridgeSource = R"JS((() => {
  'use strict';
  const post = window.webkit.messageHandlers.tirvaBridge;
  const postMessage = post.postMessage.bind(post);
  const token = '@TOKEN@';
  const handlers = new Map();
  let nextHandler = 1;

  const invoke = (command, args = {}) =>
    postMessage(JSON.stringify({ token, command: String(command), args: args ?? {} })).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      return answer.value;
    });

  const listen = async (event, handler) => {
    const id = nextHandler++;
    handlers.set(id, { event: String(event), handler });
    try {
      await invoke('plugin:event|listen', { event: String(event), handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return async () => {
      if (!handlers.delete(id)) return;
      await invoke('plugin:event|unlisten', { event: String(event), eventId: id });
    };
  };

  const deliver = (event, payload, ids) => {
    for (const id of ids) {
      const entry = handlers.get(id);
      if (entry === undefined || entry.event !== event) continue;
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, '__tirvaBridge', {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

constexpr std::string_view kDeliverEvent =
    "window.__tirvaBridge.__deliver(event, JSON.parse(payload), handlers);";

}  // namespace

std::string bridge_script(std::string_view token) {
    std::string source(kBridgeSource);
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
    if (sent_token == parsed->end() || !sent_token->is_string() ||
        sent_token->get<std::string>() != token || command == parsed->end() ||
        !command->is_string()) {
        return std::unexpected(kRefused);
    }
    const auto args = parsed->find("args");
    return BridgeCall{command->get<std::string>(),
                      args == parsed->end() ? common::Json::object() : *args};
}

}  // namespace tirva::shell

// The answer channel of one call from a page: it answers exactly once. A reply dropped without
// an answer (a body that threw, a task that never ran) answers with a failure, so that the
// page's promise always settles. `CommandCall` is a call of one of the application's own
// commands, as the desktop layer hands it over.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tirva/common/json.hpp"

namespace tirva::shell {

// A call's answer: a JSON value (null when there is nothing to return), or the failure's text.
// Object keys keep the order the command wrote them in, up to the text the page receives.
using CallResult = std::expected<common::OrderedJson, std::string>;

class Reply {
  public:
    using Sender = std::move_only_function<void(CallResult)>;

    // `command` names the call in the text of a dropped reply.
    Reply(std::string command, Sender send);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply();  // answers "command <name> ended without an answer" when nothing was sent

    // Sends the answer; every later call is ignored.
    void send(CallResult result);
    bool answered() const { return !send_; }

  private:
    std::string command_;
    Sender send_;  // empty once the answer is sent
};

// The answer to a call of a command that nobody handles: "Command <name> not found".
std::string command_not_found(std::string_view name);

struct CommandCall {
    std::string name;
    common::Json args;  // the keys of an object; any other value counts as an object without keys
    Reply reply;
};

}  // namespace tirva::shell

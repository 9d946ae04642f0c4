/*
 * Carries the one answer to a command: the first send uses up the sender, later ones do nothing,
 * and a reply destroyed unanswered sends an error.
 */
#include "tirva/shell/reply.hpp"

#include <utility>

namespace tirva::shell {

Reply::Reply(std::string command, Sender send)
    : command_(std::move(command)), send_(std::move(send)) {}

// Emptying the source keeps its destructor from answering too.
Reply::Reply(Reply&& other) noexcept
    : command_(std::move(other.command_)), send_(std::exchange(other.send_, nullptr)) {}

Reply::~Reply() {
    if (send_) send(std::unexpected("command " + command_ + " ended without an answer"));
}

void Reply::send(CallResult result) {
    if (!send_) return;
    auto send = std::exchange(send_, nullptr);
    send(std::move(result));
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace tirva::shell

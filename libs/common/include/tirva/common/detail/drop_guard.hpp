// Shared by the handles of one side of a channel: holds the channel's state and tells it, when
// the last handle sharing this guard is gone, that its side has gone away.
#pragma once

#include <memory>
#include <utility>

namespace tirva::common::detail {

template <typename State>
class DropGuard {
  public:
    using OnDrop = void (State::*)();

    DropGuard(std::shared_ptr<State> state, OnDrop on_drop)
        : state_(std::move(state)), on_drop_(on_drop) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    ~DropGuard() { ((*state_).*on_drop_)(); }

    State& state() const { return *state_; }
    const std::shared_ptr<State>& shared_state() const { return state_; }

  private:
    std::shared_ptr<State> state_;
    OnDrop on_drop_;
};

}  // namespace tirva::common::detail

// Numbers taken smallest first, as a min-heap gives them, for numbers that mostly come in
// ascending order: those wait in a plain queue, at O(1) each, and only the others in a heap.
#pragma once

#include <cstddef>
#include <functional>
#include <queue>
#include <vector>

namespace tirva::sync::reconcile {

class SmallestFirst {
  public:
    bool empty() const { return next_ == ascending_.size() && others_.empty(); }
    void push(std::size_t n) {
        if (next_ == ascending_.size()) {
            ascending_.clear();
            next_ = 0;
        }
        if (ascending_.empty() || n > ascending_.back()) {
            ascending_.push_back(n);
        } else {
            others_.push(n);
        }
    }
    // Not empty.
    std::size_t top() const { return from_ascending() ? ascending_[next_] : others_.top(); }
    void pop() {
        if (from_ascending()) {
            ++next_;
        } else {
            others_.pop();
        }
    }

  private:
    bool from_ascending() const {
        return next_ < ascending_.size() && (others_.empty() || ascending_[next_] <= others_.top());
    }

    std::vector<std::size_t> ascending_;  // waiting from `next_` on
    std::size_t next_ = 0;
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> others_;
};

}  // namespace tirva::sync::reconcile

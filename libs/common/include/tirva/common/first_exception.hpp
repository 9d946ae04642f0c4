// The first exception that any of several threads raised, kept for the thread that joins them
// to rethrow.
#pragma once

#include <exception>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::common {

class FirstException {
  public:
    // Keeps the exception being handled, unless one was kept before. Call it in a catch block.
    void keep_current() {
        Lock lock(mutex_);
        if (!exception_) exception_ = std::current_exception();
    }

    // Rethrows the kept exception, if any.
    void rethrow() {
        Lock lock(mutex_);
        if (exception_) std::rethrow_exception(exception_);
    }

  private:
    Mutex mutex_;
    std::exception_ptr exception_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::common

// Lock annotations that clang's -Wthread-safety checks (scripts/check-thread-safety): a Mutex
// and its scoped Lock, and the macros that name what a mutex guards. g++ ignores them.
//
//     common::Mutex mutex_;
//     int count_ TIRVA_GUARDED_BY(mutex_) = 0;
//     ...
//     common::Lock lock(mutex_);   // count_ may be used while `lock` lives
#pragma once

#include <mutex>

#if defined(__clang__)
#define TIRVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TIRVA_THREAD_ANNOTATION(x)
#endif

#define TIRVA_CAPABILITY(name) TIRVA_THREAD_ANNOTATION(capability(name))
#define TIRVA_SCOPED_CAPABILITY TIRVA_THREAD_ANNOTATION(scoped_lockable)
#define TIRVA_GUARDED_BY(mutex) TIRVA_THREAD_ANNOTATION(guarded_by(mutex))
#define TIRVA_PT_GUARDED_BY(mutex) TIRVA_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define TIRVA_REQUIRES(...) TIRVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TIRVA_ACQUIRE(...) TIRVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TIRVA_RELEASE(...) TIRVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TIRVA_EXCLUDES(...) TIRVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TIRVA_NO_THREAD_SAFETY_ANALYSIS TIRVA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tirva::common {

// A std::mutex that the analysis knows as a lock. Meets Lockable, so std::condition_variable_any
// can wait on a Lock of it.
class TIRVA_CAPABILITY("mutex") Mutex {
  public:
    void lock() TIRVA_ACQUIRE() { mutex_.lock(); }
    void unlock() TIRVA_RELEASE() { mutex_.unlock(); }
    bool try_lock() = delete;

    // For std::condition_variable, which waits on a std::unique_lock<std::mutex> only.
    std::mutex& native() { return mutex_; }

  private:
    std::mutex mutex_;
};

// Holds a Mutex while it lives, but between unlock() and lock().
class TIRVA_SCOPED_CAPABILITY Lock {
  public:
    explicit Lock(Mutex& mutex) TIRVA_ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~Lock() TIRVA_RELEASE() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Release the mutex before the end of the scope, and take it again.
    void unlock() TIRVA_RELEASE() { lock_.unlock(); }
    void lock() TIRVA_ACQUIRE() { lock_.lock(); }

    // The held std::unique_lock, for std::condition_variable::wait: the wait releases and
    // retakes the mutex, and the lock is held again when it returns.
    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace tirva::common

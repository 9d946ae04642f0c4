/*
 * Runs a caller's build function on a second thread with a larger stack and hands back the context
 * it stored. The job lives on the caller's stack and is shared by pointer; the caller touches it
 * again only after the join, so it needs no lock. An exception is kept as text on the thread and
 * reported by the caller.
 */
#include "context_thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace tirva::app {
namespace {

[[noreturn]] void fatal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    // _exit skips the stdio flush, exit handlers and static destructors, so buffered output has to
    // be written out first.
    std::fflush(nullptr);
    ::_exit(101);
}

struct ContextJob {
    std::function<void(std::optional<config::AppContext>&)> build;
    std::optional<config::AppContext> context;
    std::optional<std::string> fault;
};

void* run_job(void* data) {
    auto& job = *static_cast<ContextJob*>(data);
    // An exception leaving a thread's start function would end the process through std::terminate,
    // without the line that fatal writes.
    try {
        job.build(job.context);
    } catch (const std::exception& error) {
        job.fault = error.what();
    } catch (...) {
        job.fault = "unknown failure";
    }
    return nullptr;
}

}  // namespace

config::AppContext build_context_on_thread(
    std::function<void(std::optional<config::AppContext>& storage)> build) {
    ContextJob job{std::move(build), std::nullopt, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, kContextStackSize);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, &run_job, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    }
    pthread_setname_np(thread, "context-builder");
    if (const int join_error = pthread_join(thread, nullptr); join_error != 0) {
        fatal(std::strerror(join_error));
    }
    // Checked before the context: a build that stored one and then threw still counts as failed.
    if (job.fault) {
        fatal("the generated application context panicked during creation: " + *job.fault);
    }
    if (!job.context) fatal("the generated application context panicked during creation");
    return std::move(*job.context);
}

}  // namespace tirva::app

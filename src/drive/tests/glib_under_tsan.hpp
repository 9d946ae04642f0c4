// GLib synchronises its worker threads with futex-based locks that ThreadSanitizer cannot see,
// so a ThreadSanitizer build reports races inside GLib that are not there. Tests that drive
// libsecret (and with it GLib's threads) skip themselves in such a build.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define TIRVA_SKIP_GLIB_UNDER_TSAN() \
    GTEST_SKIP() << "GLib's own locks are invisible to ThreadSanitizer"
#else
#define TIRVA_SKIP_GLIB_UNDER_TSAN() static_cast<void>(0)
#endif

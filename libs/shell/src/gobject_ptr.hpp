// Owning pointers for GLib and GObject values.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tirva::shell {

// Gives up one reference; the object lives on while others hold it. unique_ptr does not call this
// for null.
struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
// Takes over a reference the caller owns, so a borrowed pointer needs g_object_ref first.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tirva::shell

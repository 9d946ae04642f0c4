/*
 * Moves a path to the desktop's trash through GIO and returns GIO's message when that fails.
 */
#include <gio/gio.h>

#include <memory>

#include "tirva/sync/execute/trash.hpp"

namespace tirva::sync {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

std::expected<void, std::string> SystemTrash::move_to_trash(const std::filesystem::path& path) {
    // Making the GFile does no I/O, so a missing path shows up only in the trash call.
    std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw_error = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw_error)) return {};
    // The caller owns the GError it is given.
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    return std::unexpected(error ? std::string(error->message) : std::string("unknown error"));
}

}  // namespace tirva::sync

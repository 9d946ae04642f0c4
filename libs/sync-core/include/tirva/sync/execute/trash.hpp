// Where local deletions go: the user's trash, behind an interface that tests replace.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tirva::sync {

class Trash {
  public:
    virtual ~Trash() = default;
    // Moves the file or folder at the absolute `path` into the trash; the error says why not.
    [[nodiscard]] virtual std::expected<void, std::string> move_to_trash(
        const std::filesystem::path& path) = 0;
};

// The desktop's trash (GIO).
class SystemTrash final : public Trash {
  public:
    [[nodiscard]] std::expected<void, std::string> move_to_trash(
        const std::filesystem::path& path) override;
};

}  // namespace tirva::sync

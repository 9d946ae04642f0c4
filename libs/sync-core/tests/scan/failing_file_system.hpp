// The real file layer, with chosen calls on chosen paths made to fail.
#pragma once

#include <filesystem>
#include <set>

#include "tirva/sync/scan/local_file_system.hpp"

namespace tirva::sync::testing {

class FailingFileSystem final : public LocalFileSystem {
  public:
    std::set<std::filesystem::path> unlistable;
    std::set<std::filesystem::path> partly_listable;  // listed, but the listing reports an error
    std::set<std::filesystem::path> unstatable;
    std::set<std::filesystem::path> unresolvable;
    std::set<std::filesystem::path> unhashable;

    [[nodiscard]] std::expected<std::filesystem::path, std::string> canonical(
        const std::filesystem::path& path) const override {
        if (unresolvable.contains(path)) return std::unexpected("resolve refused");
        return real_.canonical(path);
    }
    [[nodiscard]] std::expected<DirectoryListing, std::string> list(
        const std::filesystem::path& dir) const override {
        if (unlistable.contains(dir)) return std::unexpected("list refused");
        auto listing = real_.list(dir);
        if (listing && partly_listable.contains(dir)) listing->complete = false;
        return listing;
    }
    [[nodiscard]] std::expected<EntryStatus, std::string> status(
        const std::filesystem::path& path) const override {
        if (unstatable.contains(path)) return std::unexpected("status refused");
        return real_.status(path);
    }
    [[nodiscard]] std::expected<std::string, std::string> hash(
        const std::filesystem::path& root, const std::string& rel_path) const override {
        if (unhashable.contains(root / rel_path)) return std::unexpected("read refused");
        return real_.hash(root, rel_path);
    }

  private:
    RealLocalFileSystem real_;
};

}  // namespace tirva::sync::testing

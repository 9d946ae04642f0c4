// The real file layer, with chosen calls on chosen paths made to fail, and chosen entries
// reporting another file identity (as when the file system hands a freed inode to a new file).
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tirva/sync/scan/local_file_system.hpp"

namespace tirva::sync::testing {

class FailingFileSystem final : public LocalFileSystem {
  public:
    std::set<std::filesystem::path> unopenable;  // the root or folders that cannot be opened
    std::set<std::filesystem::path> unlistable;
    std::set<std::filesystem::path> partly_listable;  // listed, but the listing reports an error
    std::set<std::filesystem::path> unstatable;
    std::set<std::filesystem::path> unhashable;
    std::map<std::filesystem::path, std::string> reported_file_ids;

    [[nodiscard]] std::expected<OpenDirectory, std::string> open_root(
        const std::filesystem::path& root) const override {
        if (unopenable.contains(root)) return std::unexpected("open refused");
        return real_.open_root(root);
    }
    [[nodiscard]] std::expected<OpenDirectory, std::string> open_folder(
        const OpenDirectory& parent, const std::string& name) const override {
        if (unopenable.contains(parent.path() / name)) return std::unexpected("open refused");
        return real_.open_folder(parent, name);
    }
    [[nodiscard]] std::expected<DirectoryListing, std::string> list(
        const OpenDirectory& dir) const override {
        if (unlistable.contains(dir.path())) return std::unexpected("list refused");
        auto listing = real_.list(dir);
        if (listing && partly_listable.contains(dir.path())) listing->complete = false;
        return listing;
    }
    [[nodiscard]] std::expected<EntryStatus, std::string> status(
        const OpenDirectory& dir, const std::string& name) const override {
        if (unstatable.contains(dir.path() / name)) return std::unexpected("status refused");
        auto status = real_.status(dir, name);
        if (const auto reported = reported_file_ids.find(dir.path() / name);
            status && reported != reported_file_ids.end()) {
            status->file_id = reported->second;
        }
        return status;
    }
    [[nodiscard]] std::expected<std::string, std::string> hash(
        const OpenDirectory& root, const std::string& rel_path) const override {
        if (unhashable.contains(root.path() / rel_path)) return std::unexpected("read refused");
        return real_.hash(root, rel_path);
    }

  private:
    RealLocalFileSystem real_;
};

}  // namespace tirva::sync::testing

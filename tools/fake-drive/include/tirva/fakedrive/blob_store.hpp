// Content-addressed file storage of the local drive server: each content lives once on disk,
// named by its SHA-256, so that large trees and large files cost disk space, not memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tirva/common/crypto.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::fakedrive {

class BlobStore {
  public:
    // Writes one content to a temporary file while hashing it; `commit` files it under its
    // hash. A writer dropped without commit removes its temporary file.
    class Writer {
      public:
        Writer(Writer&&) noexcept = default;
        Writer& operator=(Writer&&) noexcept = default;
        ~Writer();

        [[nodiscard]] std::expected<void, std::string> append(std::string_view bytes);
        // Appends the whole file at `path`.
        [[nodiscard]] std::expected<void, std::string> append_file(
            const std::filesystem::path& path);
        // Makes the content durable under its name, then gives its SHA-256 (64 lowercase hex
        // characters).
        [[nodiscard]] std::expected<std::string, std::string> commit();
        std::uint64_t size() const { return size_; }

      private:
        friend class BlobStore;
        Writer(const BlobStore& store, std::filesystem::path temp_path, common::UniqueFd file);

        const BlobStore* store_;
        std::filesystem::path temp_path_;
        common::UniqueFd file_;
        common::Sha256 hash_;
        std::uint64_t size_ = 0;
        bool done_ = false;
    };

    // Creates the folders below `root` when missing.
    [[nodiscard]] static std::expected<BlobStore, std::string> open(
        const std::filesystem::path& root);

    [[nodiscard]] std::expected<Writer, std::string> begin() const;
    [[nodiscard]] std::expected<std::string, std::string> put(std::string_view bytes) const;
    // A content of `size` bytes made from `seed`: the same seed and size give the same bytes.
    [[nodiscard]] std::expected<std::string, std::string> put_generated(
        std::uint64_t size, std::string_view seed) const;

    std::filesystem::path path_of(std::string_view hash) const;
    [[nodiscard]] std::expected<std::string, std::string> read(std::string_view hash) const;
    // A fresh folder for scratch files (the parts of an upload session).
    std::filesystem::path scratch_path(std::string_view name) const;

  private:
    explicit BlobStore(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

}  // namespace tirva::fakedrive

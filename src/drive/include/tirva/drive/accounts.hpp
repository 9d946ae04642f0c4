// `accounts.json`: for each server on which an engine was started, its organization and sync
// folder, keyed by the base URL without trailing '/'. Also the account key that names an
// account's data directory. The file holds no secret.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirva::app {

struct AccountRecord {
    std::string base_url;  // without trailing '/'
    std::string organization_id;
    std::optional<std::string> local_root;

    bool operator==(const AccountRecord&) const = default;
};

// `accounts.json` in the application's data directory, or "could not resolve a user data
// directory for this OS".
[[nodiscard]] std::expected<std::filesystem::path, std::string> accounts_path();

// The largest `accounts.json` that is read: far more records than anyone keeps.
inline constexpr std::uint64_t kMaxAccountsFileBytes = std::uint64_t{1} << 20;

// The records of the file; a file that is missing, refused by the reader (a link, not a regular
// file, larger than `kMaxAccountsFileBytes`), unreadable or not exactly a JSON array of records
// reads as the empty list (never a partial one).
std::vector<AccountRecord> read_accounts(const std::filesystem::path& file);

// The first record whose `base_url` equals `base_url` without its trailing '/', byte for byte.
std::optional<AccountRecord> find_account(const std::vector<AccountRecord>& records,
                                          std::string_view base_url);

// The recorded sync folder of a server, from the user's file or from `file`.
std::optional<std::string> cached_local_root(std::string_view base_url);
std::optional<std::string> cached_local_root_in(const std::filesystem::path& file,
                                                std::string_view base_url);

// Records a started engine: updates the server's first record in place or appends one. The
// read, change and write happen under one process-wide lock, and the file is replaced whole
// (temporary file, fsync, rename), so a failed write leaves the old file as it was. A file that
// exists but cannot be read is never replaced (its records would be lost): the save fails with
// "not replacing <file>, which could not be read: <why>". A file that reads but does not decode
// is replaced by the list holding only this record.
// `save_accounts` uses the user's file and drops every error; `save_accounts_in` reports it.
void save_accounts(std::string_view base_url, std::string_view organization_id,
                   const std::filesystem::path& local_root);
[[nodiscard]] std::expected<void, std::string> save_accounts_in(
    const std::filesystem::path& file, std::string_view base_url, std::string_view organization_id,
    const std::filesystem::path& local_root);

// The file's exact text for `records`.
std::string accounts_json(const std::vector<AccountRecord>& records);

// The first 8 bytes of SHA-256(base URL without trailing '/' + "|" + organization id), as 16
// lowercase hexadecimal characters.
std::string account_key(std::string_view base_url, std::string_view organization_id);

}  // namespace tirva::app

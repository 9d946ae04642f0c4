/*
 * Keeps the list of known servers in a JSON file and derives the short key for an account. Lookups
 * read the whole file and search it by base URL; a save reads it, changes one record and writes
 * everything back. Both go through `records_to_update`, but a lookup turns its failure into an
 * empty list while a save stops there. Base URLs are trimmed of trailing slashes before they are
 * compared, stored or hashed.
 */
#include "tirva/drive/accounts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "tirva/api/api_client.hpp"
#include "tirva/common/atomic_file.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/file_io.hpp"
#include "tirva/common/json.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/user_dirs.hpp"

namespace tirva::app {
namespace {

// All or nothing: the first item that is not an object or has a wrong field returns its error, and
// the records decoded so far are dropped.
[[nodiscard]] common::JsonResult<std::vector<AccountRecord>> decode_accounts(
    std::string_view text) {
    const auto document = TIRVA_TRY(common::parse_json_strict(text));
    const auto* list = TIRVA_TRY(common::as_array(document));
    std::vector<AccountRecord> records;
    for (const auto& item : *list) {
        const auto* object = TIRVA_TRY(common::as_object(item));
        auto base_url = TIRVA_TRY(common::required_string(*object, "base_url"));
        auto organization_id = TIRVA_TRY(common::required_string(*object, "organization_id"));
        auto local_root = TIRVA_TRY(common::optional_string(*object, "local_root"));
        records.push_back({.base_url = std::move(base_url),
                           .organization_id = std::move(organization_id),
                           .local_root = std::move(local_root)});
    }
    return records;
}

// Returns the value with its quotes and escapes, ready to be placed in the text `accounts_json`
// assembles.
std::string json_string(std::string_view text) { return common::write_json(common::Json(text)); }

// Reading, changing and writing the file happen under this lock, so two engine starts in one
// process never lose each other's record.
common::Mutex& accounts_file_mutex() {
    // A local static is built on first use, and the language makes that safe when two threads
    // arrive together.
    static common::Mutex mutex;
    return mutex;
}

// The file's records for an update: a missing or undecodable file gives none; a file that
// exists but cannot be read is a failure, so that no save erases what it holds.
[[nodiscard]] std::expected<std::vector<AccountRecord>, std::string> records_to_update(
    const std::filesystem::path& file) {
    const auto text = common::read_whole_file(file, kMaxAccountsFileBytes);
    if (!text) {
        if (text.error().missing) return std::vector<AccountRecord>{};
        return std::unexpected(fmt::format("not replacing {}, which could not be read: {}",
                                           file.string(), text.error().message));
    }
    auto records = decode_accounts(*text);
    // Treated like a missing file, so the next save replaces the undecodable content.
    if (!records) return std::vector<AccountRecord>{};
    return std::move(*records);
}

}  // namespace

std::expected<std::filesystem::path, std::string> accounts_path() {
    auto dir = common::app_data_dir();
    if (!dir) return std::unexpected("could not resolve a user data directory for this OS");
    return *dir / "accounts.json";
}

// Takes no lock: saves replace the file by rename, so a reader gets either the old list or the new
// one.
std::vector<AccountRecord> read_accounts(const std::filesystem::path& file) {
    auto records = records_to_update(file);
    if (!records) return {};
    return std::move(*records);
}

std::optional<AccountRecord> find_account(const std::vector<AccountRecord>& records,
                                          std::string_view base_url) {
    const auto key = api::trim_trailing_slashes(base_url);
    // Only the searched URL is trimmed, not the stored ones. Asking for "srv/" finds a record
    // "srv", but a record written by hand as "srv/" is never matched.
    const auto found = std::ranges::find(records, key, &AccountRecord::base_url);
    if (found == records.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> cached_local_root_in(const std::filesystem::path& file,
                                                std::string_view base_url) {
    auto record = find_account(read_accounts(file), base_url);
    if (!record) return std::nullopt;
    // An empty result therefore has two meanings: no record for this server, or a record whose
    // `local_root` is null.
    return std::move(record->local_root);
}

std::optional<std::string> cached_local_root(std::string_view base_url) {
    const auto file = accounts_path();
    if (!file) return std::nullopt;
    return cached_local_root_in(*file, base_url);
}

std::expected<void, std::string> save_accounts_in(const std::filesystem::path& file,
                                                  std::string_view base_url,
                                                  std::string_view organization_id,
                                                  const std::filesystem::path& local_root) {
    const auto key = api::trim_trailing_slashes(base_url);
    auto root_text = common::utf8_lossy(local_root.native());

    // Held to the end of the function, past the write. Released earlier, a second save could read
    // the old list and then overwrite this record.
    common::Lock lock(accounts_file_mutex());
    auto records = TIRVA_TRY(records_to_update(file));
    // With duplicates for one server only the first is updated, which is also the one
    // `find_account` returns.
    const auto found = std::ranges::find(records, key, &AccountRecord::base_url);
    if (found != records.end()) {
        found->organization_id = organization_id;
        found->local_root = std::move(root_text);
    } else {
        // The trimmed key is stored, not the URL as given; otherwise later lookups would miss the
        // record and each save would append another.
        records.push_back({key, std::string(organization_id), std::move(root_text)});
    }

    std::error_code error;
    // A bare file name has an empty parent and needs no directory, so `error` stays clear. A
    // directory that already exists is no error either.
    if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        return std::unexpected(
            fmt::format("could not create {}: {}", file.parent_path().string(), error.message()));
    }
    return common::write_file_atomically(file, accounts_json(records));
}

void save_accounts(std::string_view base_url, std::string_view organization_id,
                   const std::filesystem::path& local_root) {
    const auto file = accounts_path();
    if (!file) return;
    // The engine start goes on whether or not the record could be written.
    (void)save_accounts_in(*file, base_url, organization_id, local_root);
}

// Lays the text out by hand, which fixes the field order and the indentation. An empty list is
// "[]" on one line, and no newline follows the closing bracket.
std::string accounts_json(const std::vector<AccountRecord>& records) {
    if (records.empty()) return "[]";
    std::string text = "[\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        text += "  {\n";
        text += fmt::format("    \"base_url\": {},\n", json_string(record.base_url));
        text += fmt::format("    \"organization_id\": {},\n", json_string(record.organization_id));
        // An absent folder is written as a bare null, without quotes, so it stays distinct from an
        // empty string.
        text += fmt::format("    \"local_root\": {}\n",
                            record.local_root ? json_string(*record.local_root) : "null");
        // Commas separate records but do not follow the last: with two records, i = 0 gives 1 < 2
        // and a comma, i = 1 gives 2 < 2, which is false, and none.
        text += i + 1 < records.size() ? "  },\n" : "  }\n";
    }
    text += "]";
    return text;
}

std::string account_key(std::string_view base_url, std::string_view organization_id) {
    common::Sha256 hash;
    hash.update(api::trim_trailing_slashes(base_url));
    // The separator keeps the boundary in the hash: without it "ab" with "c" and "a" with "bc"
    // would give the same key.
    hash.update("|");
    hash.update(organization_id);
    // 16 hexadecimal digits are 64 bits of the hash. Since the key names a data directory, a
    // change to the input or the length would make existing directories unreachable under the new
    // name.
    return hash.finish_hex().substr(0, 16);
}

}  // namespace tirva::app

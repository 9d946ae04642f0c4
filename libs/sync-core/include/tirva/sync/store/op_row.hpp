// A journaled operation as stored in the `ops` table, and its state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

enum class OpState { Pending, InFlight, Done };

// "pending", "in_flight" or "done".
std::string_view op_state_text(OpState state);

// The state for exactly "pending", "in_flight" or "done" (byte for byte); anything else is
// InvalidNodeKind with the text "ops.state=" and the text found.
[[nodiscard]] StoreResult<OpState> parse_op_state(std::string_view text);

// One unfinished op, as journal_pending_ops returns it.
struct OpRow {
    std::string workspace_id;
    std::string id;  // a lowercase hyphenated UUID v4
    std::string kind;
    std::string item_key;  // the id of the item the op works on
    std::string payload;   // UploadOpPayload as JSON
    OpState state = OpState::Pending;
    std::int32_t attempts = 0;          // low 32 bits of the stored count
    std::string created_at;             // the op id again
    std::optional<std::string> result;  // UploadOpResult as JSON, once the server accepted it

    bool operator==(const OpRow&) const = default;
};

}  // namespace tirva::sync

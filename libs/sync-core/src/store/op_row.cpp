/*
 * Maps operation states to the texts stored in the ops table and back, with op_state_text as the
 * single source of spellings for both directions.
 */
#include "tirva/sync/store/op_row.hpp"

#include <string>

namespace tirva::sync {

std::string_view op_state_text(OpState state) {
    switch (state) {
        case OpState::Pending:
            return "pending";
        case OpState::InFlight:
            return "in_flight";
        case OpState::Done:
            return "done";
    }
    return {};
}

StoreResult<OpState> parse_op_state(std::string_view text) {
    // A new state must join this list too, or its stored text would fail to parse.
    for (const auto state : {OpState::Pending, OpState::InFlight, OpState::Done}) {
        if (text == op_state_text(state)) return state;
    }
    return std::unexpected(StoreError::invalid_node_kind("ops.state=" + std::string(text)));
}

}  // namespace tirva::sync

// The JSON forms of the drive's records, as the server writes them in its answers and in its
// saved state, and the readers of the saved forms.
#pragma once

#include <string>

#include "tirva/common/json.hpp"
#include "tirva/fakedrive/drive_model.hpp"

namespace tirva::fakedrive {

common::OrderedJson node_json(const Node& node);
common::OrderedJson change_json(const Change& change);
common::OrderedJson device_token_json(const DeviceToken& token);
common::OrderedJson snapshot_json(const SnapshotPage& page);
common::OrderedJson changes_json(const ChangesPage& page);
common::OrderedJson upload_json(const UploadResult& result);
// Compact text; invalid UTF-8 in a string becomes U+FFFD rather than an exception.
std::string dump(const common::OrderedJson& value);

// Read back what node_json and change_json wrote; the names are not checked here.
[[nodiscard]] common::JsonResult<Node> node_from_json(const common::Json& value);
[[nodiscard]] common::JsonResult<Change> change_from_json(const common::Json& value);

}  // namespace tirva::fakedrive

// The JSON forms of the drive's records, as the server writes them in its answers.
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

}  // namespace tirva::fakedrive

// The kind of a mirrored drive item.
// TODO(api-client): becomes `using NodeKind = tirva::api::NodeKind;` once the API client lands.
#pragma once

namespace tirva::sync {

enum class NodeKind { File, Folder };

}  // namespace tirva::sync

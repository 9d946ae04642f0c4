// Whether an item is a file or a folder, as the server, the store and the scan record it.
#pragma once

namespace tirva::sync {

enum class NodeKind { File, Folder };

}  // namespace tirva::sync

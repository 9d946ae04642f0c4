// The store's rows use the engine's one `NodeKind`.
#pragma once

#include "tirva/sync/node_kind.hpp"

// The kind of an item (file or folder), shared by the item trees and the store.
#pragma once

#include "tirva/sync/store/node_kind.hpp"

/*
 * Adds one summary's counts to another field by field, so that the results of several passes can
 * be totalled.
 */
#include "tirva/sync/engine_types.hpp"

namespace tirva::sync {

SyncSummary& SyncSummary::operator+=(const SyncSummary& other) {
    uploaded += other.uploaded;
    downloaded += other.downloaded;
    moved += other.moved;
    deleted += other.deleted;
    conflicts += other.conflicts;
    skipped += other.skipped;
    return *this;
}

}  // namespace tirva::sync

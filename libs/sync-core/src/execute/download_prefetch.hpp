// Receives the files of a run of consecutive downloads of a plan ahead of the executor, so that
// the network keeps working while the executor makes earlier files durable, places and records
// them. Each file goes into a temporary file of its own, in plan order, as many at once as the
// client carries and at most `ahead` past the last one taken. After a failure none starts until
// the failed download is passed over (the plan may leave it out). Files not taken are removed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "root_files.hpp"
#include "sync_error.hpp"
#include "temporary_download.hpp"
#include "tirva/api/drive_api.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/common/unique_fd.hpp"
#include "tirva/sync/item_id.hpp"

namespace tirva::sync {

class DownloadPrefetch {
  public:
    // A download's temporary file (none when it could not be made) and what was received.
    struct Received {
        std::optional<TemporaryDownload> temporary;
        std::expected<api::StreamedDownload, SyncError> streamed;
    };

    // The contents of the nodes `ids`, in this order, into the folder of temporary downloads
    // below `files` (made when missing).
    DownloadPrefetch(api::DriveApi& client, const RootFiles& files, std::vector<ItemId> ids,
                     std::size_t ahead);
    DownloadPrefetch(const DownloadPrefetch&) = delete;
    DownloadPrefetch& operator=(const DownloadPrefetch&) = delete;
    ~DownloadPrefetch();

    // The open folder of the temporary files, opened before any of them was written; -1 when
    // it could not be opened.
    int temporaries_dir() const { return dir_ ? dir_->get() : -1; }

    // The `index`th download, once received; those before it that were not taken are dropped.
    // Indexes are taken in increasing order, each at most once. An exception raised while
    // receiving it is raised here.
    [[nodiscard]] Received take(std::size_t index);

  private:
    struct Slot {
        std::optional<Received> received;
        std::exception_ptr exception;
    };

    void receive_in_turn();
    Received receive(std::size_t index);

    api::DriveApi& client_;
    const std::vector<ItemId> ids_;
    const std::size_t ahead_;
    const FileResult<common::UniqueFd> dir_;
    common::Mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ TIRVA_GUARDED_BY(mutex_) = 0;   // the first download not started
    std::size_t taken_ TIRVA_GUARDED_BY(mutex_) = 0;  // the first download not passed
    bool failed_ TIRVA_GUARDED_BY(mutex_) = false;    // one not passed failed
    bool stopping_ TIRVA_GUARDED_BY(mutex_) = false;
    std::map<std::size_t, Slot> done_ TIRVA_GUARDED_BY(mutex_);  // received, not yet passed
    std::vector<std::jthread> receivers_;  // last: stopped before what they fill is dropped
};

}  // namespace tirva::sync

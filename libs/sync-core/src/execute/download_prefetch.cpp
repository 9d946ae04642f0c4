/*
 * Downloads a list of files on several threads while one consumer takes them in order. Receivers
 * claim indexes from `next_`, download without the lock and file the result in `done_`; `take`
 * moves `taken_` forward, which opens the window for further downloads. All of them wait on one
 * condition variable, so each change to this state is followed by a notify to all.
 */
#include "download_prefetch.hpp"

#include <algorithm>
#include <utility>

#include "../into_sync_error.hpp"
#include "scan/ignored_names.hpp"

namespace tirva::sync {
namespace {

template <typename Slot>
bool failed(const Slot& slot) {
    // The exception is tested first: with one set, `received` is empty and must not be read.
    return slot.exception || !slot.received->streamed;
}

}  // namespace

DownloadPrefetch::DownloadPrefetch(api::DriveApi& client, const RootFiles& files,
                                   std::vector<ItemId> ids, std::size_t ahead)
    : client_(client),
      ids_(std::move(ids)),
      ahead_(std::max<std::size_t>(ahead, 1)),
      dir_(files.open_dir(TEMP_DOWNLOAD_DIR, true)) {
    // No more threads than files: 8 parallel downloads for 3 ids give 3. The inner max keeps the
    // upper bound at 1 for an empty list, as clamp needs.
    const std::size_t receivers = std::clamp<std::size_t>(client.parallel_downloads(), 1,
                                                          std::max<std::size_t>(ids_.size(), 1));
    receivers_.reserve(receivers);
    for (std::size_t receiver = 0; receiver < receivers; ++receiver) {
        receivers_.emplace_back([this] { receive_in_turn(); });
    }
}

DownloadPrefetch::~DownloadPrefetch() {
    {
        const common::Lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joins the threads, so it must follow the stop flag and run without the lock they need to see
    // it. A download under way is finished first.
    receivers_.clear();
}

void DownloadPrefetch::receive_in_turn() {
    for (;;) {
        std::size_t index = 0;
        {
            common::Lock lock(mutex_);
            changed_.wait(lock.native(), [&]() TIRVA_REQUIRES(mutex_) {
                // With `taken_` 4 and `ahead_` 2, indexes 4 and 5 may start and 6 waits.
                return stopping_ || (!failed_ && next_ < ids_.size() && next_ < taken_ + ahead_);
            });
            if (stopping_) return;
            index = next_++;
        }
        Slot slot;
        try {
            slot.received.emplace(receive(index));
        } catch (...) {
            slot.exception = std::current_exception();
        }
        {
            const common::Lock lock(mutex_);
            // A download passed over while it was received is dropped with `slot`: its failure
            // must not stop the ones after it.
            if (index >= taken_) {
                if (failed(slot)) failed_ = true;
                done_.emplace(index, std::move(slot));
            }
        }
        changed_.notify_all();
    }
}

DownloadPrefetch::Received DownloadPrefetch::receive(std::size_t index) {
    if (!dir_) return {std::nullopt, io_failure(dir_.error().message)};
    auto temporary = TemporaryDownload::create(dir_->get());
    if (!temporary) return {std::nullopt, io_failure(std::move(temporary.error()))};
    auto streamed = client_.download_content_to(ids_[index], std::nullopt, *temporary);
    if (!streamed) {
        // The failure travels with its temporary file in the result; only exceptions leave this
        // method by another way.
        return {std::move(*temporary), std::unexpected(SyncError{std::move(streamed.error())})};
    }
    temporary->start_writeback();
    return {std::move(*temporary), std::move(*streamed)};
}

DownloadPrefetch::Received DownloadPrefetch::take(std::size_t index) {
    std::optional<Slot> slot;
    std::map<std::size_t, Slot> passed;  // dropped outside the lock
    {
        common::Lock lock(mutex_);
        // Those before `index` are passed over: they are never started if they were not yet.
        taken_ = index;
        // The max keeps downloads already started beyond `index` from being started twice.
        next_ = std::max(next_, index);
        const auto first_kept = done_.lower_bound(index);
        passed.insert(std::make_move_iterator(done_.begin()), std::make_move_iterator(first_kept));
        done_.erase(done_.begin(), first_kept);
        // Forgets a failure that was just passed over, which lets the receivers go on; one still
        // ahead keeps them stopped.
        failed_ =
            std::ranges::any_of(done_, [](const auto& entry) { return failed(entry.second); });
        changed_.notify_all();
        // Downloads start in order, so a failure past `index` means `index` itself has started and
        // will still arrive. An index beyond the list would wait for ever.
        changed_.wait(lock.native(),
                      [&]() TIRVA_REQUIRES(mutex_) { return done_.contains(index); });
        const auto found = done_.find(index);
        slot.emplace(std::move(found->second));
        done_.erase(found);
        taken_ = index + 1;
        // A failure taken ends the run: nothing more starts.
        failed_ = failed(*slot) || std::ranges::any_of(done_, [](const auto& entry) {
                      return failed(entry.second);
                  });
    }
    changed_.notify_all();
    if (slot->exception) std::rethrow_exception(slot->exception);
    return std::move(*slot->received);
}

}  // namespace tirva::sync

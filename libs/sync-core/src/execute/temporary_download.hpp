// The temporary file a download is received into, in the engine's folder of temporary downloads;
// removed again unless kept (once renamed into place).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "tirva/api/drive_api.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::sync {

// Writeback to the disk starts behind the writes, a window at a time, so that the sync before
// the file is placed waits for the last window only, not for the whole file. The file stays open
// until it is dropped, so that it can be synced alone.
class TemporaryDownload final : public api::DownloadSink {
  public:
    // In the open folder `dir`, which must outlive it; fails with the system's text.
    [[nodiscard]] static std::expected<TemporaryDownload, std::string> create(int dir);

    TemporaryDownload(TemporaryDownload&& other) noexcept;
    TemporaryDownload& operator=(TemporaryDownload&&) = delete;
    ~TemporaryDownload() override;

    [[nodiscard]] std::expected<void, std::string> write(std::span<const std::byte> chunk) override;

    // Asks the kernel to start writing the bytes not yet handed to it. Only a hint: a failure
    // here leaves the data in the page cache and the final sync reports any fault.
    void start_writeback();

    int file() const { return file_.get(); }
    int dir() const { return dir_; }
    const std::string& name() const { return name_; }
    void keep() { kept_ = true; }

  private:
    TemporaryDownload(int dir, std::string name, common::UniqueFd file);

    int dir_;
    std::string name_;
    common::UniqueFd file_;
    off_t written_ = 0;
    off_t writeback_started_ = 0;
    bool kept_ = false;
};

}  // namespace tirva::sync

// Write-back of a file's data while it is still being written. (Starting write-back with
// sync_file_range every 8 MiB as well gave no shorter pass on the 1,000,000-item benchmark,
// so this is the one mechanism.)
#include "slip_cleaning/files/background_flush.hpp"

#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include <system_error>

namespace slip_cleaning {

BackgroundFlusher::BackgroundFlusher(const SystemCalls& calls, int fd, std::uint64_t expectedSize)
    : calls_(calls), fd_(fd), dropFrom_(expectedSize >= keptInCache ? 0 : keptInCache) {
    if (calls_.syncData == nullptr) {
        return; // a platform that gains nothing by it: the final flush does it all
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the final flush does it all.
    }
}

void BackgroundFlusher::written(std::uint64_t total) {
    if (total - requested_ >= step && thread_.joinable()) {
        requested_ = total;
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
            flushUpTo_ = total;
        }
        wake_.notify_one();
    }
}

int BackgroundFlusher::finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    return error_;
}

void BackgroundFlusher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return pending_ || stopping_; });
        if (!pending_) {
            return;
        }
        pending_ = false;
        const std::uint64_t upTo = flushUpTo_;
        lock.unlock();
        const int result = retryInterrupted([&] { return calls_.syncData(fd_); });
        const int error = result == 0 ? 0 : errno;
        if (result == 0 && upTo >= dropFrom_ && upTo > droppedUpTo_) {
            // What was written before the flush began is on the device: its pages are clean,
            // and go at once. Only advice; a refusal changes nothing.
            calls_.dropCachedPages(fd_, static_cast<FileOffset>(droppedUpTo_),
                                   static_cast<FileOffset>(upTo - droppedUpTo_));
            droppedUpTo_ = upTo;
        }
        lock.lock();
        if (error_ == 0) {
            error_ = error;
        }
    }
}

} // namespace slip_cleaning

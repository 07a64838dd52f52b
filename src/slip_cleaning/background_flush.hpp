// Write-back of a file's data while it is still being written, so that its final flush is short.
#pragma once

#include "posix_file.hpp"
#include "system_calls.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace slip_cleaning {

// Starts writing what was written so far to the device, in steps of some megabytes, without
// waiting for it: the final flush then finds little left to do, and the disk works while the
// pass still computes. A hint; where the system has no such call, the final flush does it all.
void startWriteBack(int fd, std::uint64_t& startedUpTo, std::uint64_t written);

// Flushes a file's data to the device from a thread of its own, every so many megabytes while
// the file is still being written: the device's work then overlaps the writer's, and the final
// flush finds little left. (Where disks are virtual, flushing a large file takes about as long
// as computing it.) A file system error met here is kept for the writer to raise: once
// reported, Linux may not report it again to the final flush.
class BackgroundFlusher {
  public:
    explicit BackgroundFlusher(int fd) : fd_(fd) {
#if defined(__linux__)
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the final flush does it all.
        }
#endif
    }

    // `total` bytes are written so far.
    void written(std::uint64_t total) {
        if (total - requested_ >= step && thread_.joinable()) {
            requested_ = total;
            {
                std::lock_guard lock(mutex_);
                pending_ = true;
            }
            wake_.notify_one();
        }
    }

    // Waits for the flush under way, if any, and ends the thread; returns the first error
    // met, 0 if none.
    int finish() {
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

    ~BackgroundFlusher() { finish(); }
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

  private:
    static constexpr std::uint64_t step = 32 * 1024 * 1024;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return pending_ || stopping_; });
            if (!pending_) {
                return;
            }
            pending_ = false;
            lock.unlock();
            const int result = retryInterrupted([&] { return systemCalls().syncData(fd_); });
            const int error = result == 0 ? 0 : errno;
            lock.lock();
            if (error_ == 0) {
                error_ = error;
            }
        }
    }

    int fd_;
    std::uint64_t requested_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;  // a flush is asked for
    bool stopping_ = false; // the writer is done
    int error_ = 0;
    std::thread thread_;
};

} // namespace slip_cleaning

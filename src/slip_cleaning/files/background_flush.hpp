// Write-back of a file's data while it is still being written, so that its final flush is short.
#pragma once

#include "slip_cleaning/platform/system_calls.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace slip_cleaning {

// Flushes a file's data to the device from a thread of its own, every 32 MiB while the file is
// still being written: the device's work then overlaps the writer's, and the final flush finds
// little left. (Where disks are virtual, flushing a large file takes about as long as computing
// it.) In a large file the cache pages of the flushed part are then let go, so that the
// writer's next pages reuse them: a file of gigabytes written into pages the system has not used
// for a while costs several times as long to write (in a virtual machine each such page is first
// fetched from the host), and nobody reads the cleaned slip back during the pass. A file expected
// to grow large has its pages let go from the first flush on, not only once it has grown large:
// where the system's cache holds other large files too, each page kept until then is one more
// that the writer takes cold (compare_with_cat.sh at 10,000,000 items shows it). A file system
// error met here is kept for the writer to raise: once reported, Linux may not report it again to
// the final flush. On systems other than Linux no thread is started, and the final flush does it
// all.
class BackgroundFlusher {
  public:
    // `expectedSize`: about how large the file will be (0 if not known).
    BackgroundFlusher(const SystemCalls& calls, int fd, std::uint64_t expectedSize = 0);
    ~BackgroundFlusher() { finish(); }
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

    // `total` bytes are written so far.
    void written(std::uint64_t total);

    // Waits for the flush under way, if any, and ends the thread; returns the first error
    // met, 0 if none.
    int finish();

  private:
    static constexpr std::uint64_t step = 32 * 1024 * 1024;
    // A file smaller than this keeps its pages: they fit the cache of any machine the program
    // runs on, so letting them go costs the calls and saves no cold page.
    static constexpr std::uint64_t keptInCache = 512 * 1024 * 1024;

    void run();

    const SystemCalls& calls_;
    int fd_;
    std::uint64_t requested_ = 0;   // the writer's total at the last request
    std::uint64_t flushUpTo_ = 0;   // the same, for the thread, under the mutex
    std::uint64_t droppedUpTo_ = 0; // the cache pages before this offset were let go
    std::uint64_t dropFrom_;        // pages are let go once this much is written
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;  // a flush is asked for
    bool stopping_ = false; // the writer is done
    int error_ = 0;
    std::thread thread_;
};

} // namespace slip_cleaning

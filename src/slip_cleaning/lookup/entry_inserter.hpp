// The done slip's entries on their way into the entry table.
#pragma once

#include "slip_cleaning/lookup/entry_table.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace slip_cleaning {

// Puts entries into an entry table, and their ids into the processed-item list, in the order
// they come, a batch at a time: each entry's hash is worked out some inserts ahead, so that the
// slots its insert touches are asked for in time and the inserts' waits for memory overlap.
// With `onThread`, the batches are inserted on a thread of their own while the reader goes on
// decoding; a few batches wait at most, so memory stays small. The table and the list are the
// thread's until finish() returns.
class EntryInserter {
  public:
    EntryInserter(EntryTable& entries, std::vector<std::uint32_t>& sequence, bool onThread);
    ~EntryInserter();
    EntryInserter(const EntryInserter&) = delete;
    EntryInserter& operator=(const EntryInserter&) = delete;

    void add(std::u16string_view entry);
    // Inserts what still waits, and raises what inserting met; call once the read has ended.
    void finish();

  private:
    struct Batch {
        std::vector<char16_t> units;   // the entries' texts, one after the other
        std::vector<std::size_t> ends; // where each ends in `units`
    };
    static constexpr std::size_t batchEntries = 4096;
    static constexpr std::size_t batchUnits = 256 * 1024;
    static constexpr std::size_t waitingBatches = 4;

    void handOver();
    void insert(const Batch& batch);
    void run();

    EntryTable& entries_;
    std::vector<std::uint32_t>& sequence_;
    Batch filling_;
    // With a thread: batches handed over and not yet taken, under the mutex.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> waiting_;
    bool ended_ = false;    // no more batches come
    bool stopping_ = false; // what waits is dropped
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace slip_cleaning

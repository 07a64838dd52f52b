// The done slip's entries put into the entry table a batch at a time, on a thread of their own
// for a large slip.
#include "slip_cleaning/lookup/entry_inserter.hpp"

#include <system_error>
#include <utility>

namespace slip_cleaning {

EntryInserter::EntryInserter(EntryTable& entries, std::vector<std::uint32_t>& sequence,
                             bool onThread)
    : entries_(entries), sequence_(sequence) {
    if (onThread) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: batches are inserted as they fill.
        }
    }
}

// The thread is still joinable here if finish() was not called or did not reach its join, and
// destroying a joinable std::thread would end the program. A batch already being inserted is
// completed first.
EntryInserter::~EntryInserter() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

void EntryInserter::add(std::u16string_view entry) {
    filling_.units.insert(filling_.units.end(), entry.begin(), entry.end());
    // Ends are running totals: "ab" then "c" gives 2 and 3, and an empty entry repeats the end
    // before it.
    filling_.ends.push_back(filling_.units.size());
    if (filling_.ends.size() == batchEntries || filling_.units.size() >= batchUnits) {
        handOver();
    }
}

void EntryInserter::finish() {
    handOver();
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
        // join() has made the thread's writes visible, so error_ is read without the mutex.
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
}

void EntryInserter::handOver() {
    if (filling_.ends.empty()) {
        return;
    }
    if (!thread_.joinable()) {
        insert(filling_);
    } else {
        std::unique_lock lock(mutex_);
        // An error must end the wait too: run() has then returned, and a full queue would never
        // drain.
        changed_.wait(lock, [&] { return waiting_.size() < waitingBatches || error_; });
        if (error_) {
            filling_ = Batch{}; // finish() raises the error
            return;
        }
        waiting_.push_back(std::move(filling_));
        lock.unlock();
        changed_.notify_all();
    }
    filling_ = Batch{};
}

void EntryInserter::insert(const Batch& batch) {
    const std::size_t count = batch.ends.size();
    auto entryAt = [&](std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : batch.ends[i - 1];
        return std::u16string_view(batch.units.data() + begin, batch.ends[i] - begin);
    };
    // A hash doesn't depend on the table's size, so those worked out ahead stay valid when an
    // insert makes the table grow. A repeated entry adds its existing id to the list again.
    entries_.withSlotsFetchedAhead(
        count, [&](std::size_t i) { return EntryTable::hashOf(entryAt(i)); },
        [&](std::size_t i, std::uint64_t hash) {
            sequence_.push_back(entries_.insert(entryAt(i), hash));
        });
}

void EntryInserter::run() {
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !waiting_.empty() || ended_ || stopping_; });
        // With ended_ set and two batches waiting, both are still inserted before the thread
        // returns; stopping_ leaves without them.
        if (stopping_ || waiting_.empty()) {
            return;
        }
        Batch batch = std::move(waiting_.front());
        waiting_.pop_front();
        // Inserting runs without the lock, so that the reader can queue further batches meanwhile.
        lock.unlock();
        changed_.notify_all();
        try {
            insert(batch);
        } catch (...) {
            lock.lock();
            error_ = std::current_exception();
            changed_.notify_all();
            return;
        }
    }
}

} // namespace slip_cleaning

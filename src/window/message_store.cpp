// The console lines of a press.
#include "message_store.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

// Gathers lines under one mutex, so that one thread can add them while another collects them. A
// line goes to a temporary file, then into memory: fresh_ up to the limit, tail_ after it.
// takeShown empties fresh_, while writeAll reads the file back from its start and can be repeated.
MessageStore::MessageStore(std::size_t shownLimit, std::size_t tailLimit)
    : shownLimit_(shownLimit), tailLimit_(tailLimit) {}

void MessageStore::add(std::u16string_view line) {
    const std::string text = slip_cleaning::toUtf8(line) + '\n';
    std::lock_guard lock(mutex_);
    if (!all_ && !allFailed_) {
        all_.reset(std::tmpfile()); // unnamed: nobody else can open it, and it goes with us
        allFailed_ = all_ == nullptr;
    }
    if (all_ && std::fwrite(text.data(), 1, text.size(), all_.get()) != text.size()) {
        allFailed_ = true;
    }
    // Compares the count before this line: with a limit of 2, counts 0 and 1 go to fresh_, the
    // third line to tail_.
    if (total_++ < shownLimit_) {
        fresh_.emplace_back(line);
        return;
    }
    tail_.emplace_back(line);
    if (tail_.size() > tailLimit_) {
        tail_.pop_front();
    }
}

std::vector<std::u16string> MessageStore::takeShown() {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> taken;
    taken.swap(fresh_);
    return taken;
}

std::vector<std::u16string> MessageStore::tail() const {
    std::lock_guard lock(mutex_);
    return {tail_.begin(), tail_.end()};
}

std::size_t MessageStore::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t MessageStore::leftOut() const {
    std::lock_guard lock(mutex_);
    // With limits 100,000 and 100, 100,150 lines leave out 50. The test keeps the unsigned
    // subtraction from wrapping.
    return total_ > shownLimit_ + tail_.size() ? total_ - shownLimit_ - tail_.size() : 0;
}

// The lock is held throughout, so `write` must not call back into the store.
bool MessageStore::writeAll(const std::function<bool(std::string_view piece)>& write) const {
    std::lock_guard lock(mutex_);
    if (!all_ || allFailed_ || std::fflush(all_.get()) != 0) {
        // No file exists before the first line; an empty store succeeds without calling `write`.
        return total_ == 0 && !allFailed_;
    }
    std::rewind(all_.get());
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, all_.get())) > 0;) {
        if (!write(std::string_view(buffer, got))) {
            std::fseek(all_.get(), 0, SEEK_END);
            return false;
        }
    }
    const bool read = !std::ferror(all_.get());
    // Back to the end, where add() continues writing.
    std::fseek(all_.get(), 0, SEEK_END);
    return read;
}

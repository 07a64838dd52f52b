// The console lines of a press, gathered from the thread that runs the pass.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Keeps the first `shownLimit` lines for the list and only the last `tailLimit` of the rest,
// so that a done slip of another week with millions of entries takes no more memory than a
// hundred thousand lines. Every line goes to an unnamed temporary file as well, from which
// "Save messages…" writes them all. Lines may be added on any thread.
class MessageStore {
  public:
    explicit MessageStore(std::size_t shownLimit = 100'000, std::size_t tailLimit = 100);
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    void add(std::u16string_view line);

    // The lines for the list that came since the last call (none past the limit).
    std::vector<std::u16string> takeShown();
    // The last lines of those past the limit, in order.
    std::vector<std::u16string> tail() const;
    std::size_t total() const;
    // How many lines the list leaves out: past the limit, and not in the tail.
    std::size_t leftOut() const;

    // Hands every line to `write` in pieces, in UTF-8, each line ended by a line feed; false
    // if a line could not be kept or `write` refused a piece.
    bool writeAll(const std::function<bool(std::string_view piece)>& write) const;

  private:
    const std::size_t shownLimit_;
    const std::size_t tailLimit_;
    mutable std::mutex mutex_;
    std::vector<std::u16string> fresh_; // shown, not yet taken
    std::deque<std::u16string> tail_;
    std::size_t total_ = 0;
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> all_; // every line; nothing once it failed
    bool allFailed_ = false;
};

// A thread joined at the end of its scope, never left to terminate the program: what
// std::jthread gives, for the standard libraries that lack it (Apple's libc++ before 18).
#pragma once

#include <thread>
#include <utility>

namespace slip_cleaning {

class JoiningThread {
  public:
    template <class Function, class... Arguments>
    explicit JoiningThread(Function&& function, Arguments&&... arguments)
        : thread_(std::forward<Function>(function), std::forward<Arguments>(arguments)...) {}
    JoiningThread(JoiningThread&&) noexcept = default;
    JoiningThread& operator=(JoiningThread&&) = delete;
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;
    ~JoiningThread() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void join() { thread_.join(); }

  private:
    std::thread thread_;
};

} // namespace slip_cleaning

// The system's facts as every POSIX platform gives them.
#include "slip_cleaning/platform/file_descriptor.hpp"
#include "slip_cleaning/platform/system_facts.hpp"

#include <array>
#include <climits>
#include <csignal>
#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>
// newlocale and uselocale are in <locale.h> on Linux, in <xlocale.h> on macOS and the BSDs;
// getentropy in <unistd.h> on Linux, in <sys/random.h> on macOS.
#if __has_include(<xlocale.h>)
#include <xlocale.h>
#endif
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

namespace slip_cleaning {

int closeDescriptor(int fd) {
    return ::close(fd);
}

std::optional<UserEntry> userEntry(UserId user) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    // getpwuid_r also returns 0 for an unknown user and just leaves `found` null, hence both
    // tests. The name points into `buffer`, so it is copied out before the buffer goes.
    if (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return UserEntry{found->pw_name, static_cast<GroupId>(found->pw_gid)};
}

std::optional<GroupEntry> groupEntry(GroupId group) {
    struct group entry {};
    struct group* found = nullptr;
    // Holds the names of all the group's members too, so it is larger than the buffer for a user.
    std::vector<char> buffer(16384);
    if (::getgrgid_r(static_cast<gid_t>(group), &entry, buffer.data(), buffer.size(), &found) !=
            0 ||
        found == nullptr) {
        return std::nullopt;
    }
    GroupEntry named{found->gr_name, {}};
    for (char** member = found->gr_mem; *member != nullptr; ++member) {
        named.members.emplace_back(*member);
    }
    return named;
}

std::string hostName() {
    std::array<char, 256> host{};
    // The last byte is kept back and stays zero: a name cut to fit may come without its
    // terminating null.
    if (::gethostname(host.data(), host.size() - 1) != 0) {
        return {};
    }
    return host.data();
}

int fillWithEntropy(std::span<std::uint8_t> bytes) {
    // getentropy gives at most 256 bytes a call.
    return ::getentropy(bytes.data(), bytes.size());
}

std::ptrdiff_t writeToStream(std::FILE* stream, const void* bytes, std::size_t count) {
    return ::write(::fileno(stream), bytes, count);
}

std::FILE* streamWritingTo(int fd) {
    // When this returns null, `fd` is still open and still the caller's to close.
    return ::fdopen(fd, "w");
}

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::tm localTime(std::time_t moment) {
    std::tm local{};
    ::localtime_r(&moment, &local);
    return local;
}

void stopOnSignals(void (*stop)(int signal)) {
    struct sigaction action {};
    // `stop` runs inside the signal handler, so it may do only what is async-signal-safe. Without
    // SA_RESTART, a blocking call it interrupts can fail with EINTR.
    action.sa_handler = stop;
    action.sa_flags = SA_RESETHAND; // the next one does what it always does
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void standardStreamsAsBytes() {}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    // argc may be 0, and then argv + 1 would lie past argv + argc.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::size_t atomicPipeWrite() {
    return PIPE_BUF;
}

const std::error_category& systemErrors() {
    return std::generic_category();
}

std::string errorText(int error) {
    return std::generic_category().message(error);
}

MessagesInEnglish::MessagesInEnglish() {
    // Made once and kept for the whole run, since any thread may be using it.
    static const locale_t english = ::newlocale(LC_MESSAGES_MASK, "C", locale_t(nullptr));
    // uselocale returns the locale it replaces, which is never null on success; a null previous_
    // therefore tells the destructor that nothing was switched.
    if (english != locale_t(nullptr)) {
        previous_ = ::uselocale(english);
    }
}

MessagesInEnglish::~MessagesInEnglish() {
    if (previous_ != nullptr) {
        ::uselocale(static_cast<locale_t>(previous_));
    }
}

} // namespace slip_cleaning

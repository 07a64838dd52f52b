// What the core asks of the system outside its file work: the user and group databases, the
// machine's name, random bytes, writes to the standard streams and the system's error texts in
// English. Each platform file makes them in its own way.
#pragma once

#include "slip_cleaning/platform/file_types.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace slip_cleaning {

// The user database's entry for a user: their name and main group.
struct UserEntry {
    std::string name;
    GroupId group = 0;
};
std::optional<UserEntry> userEntry(UserId user);

// The group database's entry for a group: its name and the users named as its members.
struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};
std::optional<GroupEntry> groupEntry(GroupId group);

// The machine's name on the network; "" where it has none.
std::string hostName();

// Fills `bytes` (at most 256) from the system's source of random bytes: 0, or -1 with errno.
int fillWithEntropy(std::span<std::uint8_t> bytes);

// One write(2) of up to `count` bytes to the descriptor under a stream (a standard stream),
// past the stream's buffer: the bytes written, or -1 with errno.
std::ptrdiff_t writeToStream(std::FILE* stream, const void* bytes, std::size_t count);
// A stream that writes to an open descriptor and closes it at its end (fdopen); null with
// errno where none can be made.
std::FILE* streamWritingTo(int fd);
// Whether a stream goes to a terminal (a console window on Windows).
bool isTerminal(std::FILE* stream);
// The local time of a moment (localtime_r).
std::tm localTime(std::time_t moment);
// From now on, `stop` is called (on some thread, once) with the number of a signal that asks
// the program to stop: Ctrl+C (SIGINT, 2), SIGTERM (15), or the terminal gone (SIGHUP, 1; on
// Windows the console window closed, or the user logging off). A second such signal ends the
// program at once, as usual. A write to a pipe whose reader went away fails (EPIPE) instead of
// ending the program.
void stopOnSignals(void (*stop)(int signal));
// Makes standard output and standard error take the program's bytes as they are: UTF-8, lines
// ending in "\n" (Windows' C library would otherwise turn "\n" into "\r\n", and a console
// would read the bytes in its own code page).
void standardStreamsAsBytes();
// The program's arguments (after its name) as UTF-8, however the system hands them over.
std::vector<std::string> commandLineArguments(int argc, char** argv);
// The most bytes one write to a pipe keeps together (PIPE_BUF).
std::size_t atomicPipeWrite();

// The category of the errno values that the platform's calls fail with: std::errc compares
// equal to them, and their messages are the system's texts (std::generic_category() where
// those are the C library's; on a platform whose library has none for some values, texts of
// its own, in the same words).
const std::error_category& systemErrors();
// The text of an errno value, as systemErrors() gives it.
std::string errorText(int error);

// While it lives, the system's error texts on this thread (strerror, and so the messages of
// std::system_error) are the C locale's, English; the thread's locale is put back at its end.
// A message in the desktop's language ("Bestand of map bestaat niet") inside one of the
// program's English sentences reads as neither.
class MessagesInEnglish {
  public:
    MessagesInEnglish();
    ~MessagesInEnglish();
    MessagesInEnglish(const MessagesInEnglish&) = delete;
    MessagesInEnglish& operator=(const MessagesInEnglish&) = delete;

  private:
    void* previous_ = nullptr; // the platform's handle of the thread's locale
};

} // namespace slip_cleaning

// A deliberately simple model of the removal pass, and the real pass run the same way, so that
// tests and fuzzers can compare the two on any pair of slips.
#pragma once

#include "slip_cleaning/reading/slip_stream.hpp"

#include <optional>
#include <string>
#include <vector>

namespace slip_reference {

// What one pass did: the console lines in order, and either the cleaned slip's bytes or the
// error that ended the pass.
struct PassOutcome {
    std::vector<std::u16string> consoleLines;
    std::optional<std::string> cleanedBytes;
    std::string error;

    bool operator==(const PassOutcome&) const = default;
};

// Decodes slip bytes into lines, character by character, as plainly as the rules read.
// Bytes taken for UTF-8 that are not valid UTF-8 throw std::invalid_argument with the message
// "invalid UTF-8 at byte offset N", N where the first malformed sequence starts; bytes that the
// first 64 KiB show not to be slip text (a UTF-32 mark, lines ended by carriage returns alone,
// UTF-8 text with a stray zero byte) throw it with the library's message for them.
std::vector<std::u16string> referenceDecode(const std::string& bytes);

// The lines that referenceDecode gives, or its error message.
struct DecodeOutcome {
    std::vector<std::u16string> lines;
    std::string error;
    bool operator==(const DecodeOutcome&) const = default;
};
DecodeOutcome referenceDecodeOutcome(const std::string& bytes);
// The library's decoding, of the whole text at once, and as a stream read in pieces of at most
// `piece` bytes, here or ahead on a thread of its own.
DecodeOutcome realWholeDecodeOutcome(const std::string& bytes);
DecodeOutcome
realStreamDecodeOutcome(const std::string& bytes, std::size_t piece,
                        slip_cleaning::ReadAhead readAhead = slip_cleaning::ReadAhead::no);

// Encodes lines into slip bytes, one code unit at a time.
std::string referenceEncode(const std::vector<std::u16string>& lines);

// The pass as a literal sequence of steps over a vector of lines: every entry scans the whole
// slip from its end and erases lines one at a time. Quadratic, and meant to be.
PassOutcome referencePass(const std::string& doneBytes, const std::string& newBytes);

// The library's streaming pass on the same bytes, in memory, read in pieces of at most `piece`
// bytes. With more than one reader, the first read of the new slip is shared out over that many
// threads and the other reads are read ahead, however small the slips are. With a `chunk` of
// bytes, the cleaned slip is written during the first read, in chunks of about that many bytes,
// to a writer that starts over whenever it is called, on one reader too.
PassOutcome realPass(const std::string& doneBytes, const std::string& newBytes,
                     std::size_t piece = std::size_t(-1), std::size_t readers = 1,
                     std::uint64_t chunk = 0);

inline const std::string doneSlipName = "done slip 'done.txt'";
inline const std::string newSlipName = "new slip 'new.txt'";

} // namespace slip_reference

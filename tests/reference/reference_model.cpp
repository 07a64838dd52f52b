// A deliberately simple model of the removal pass; see reference_model.hpp.
#include "reference_model.hpp"

#include "slip_cleaning/files/slip_lines.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/slip_cleaning.hpp"
#include "slip_cleaning/text/item_fields.hpp"
#include "slip_cleaning/text/text_encoding.hpp"

#include <algorithm>
#include <stdexcept>

namespace slip_reference {

namespace {

// Works out with plain whole-string steps what decoding a slip and running the removal pass give,
// and runs the real decoders and the real pass into the same outcome types, so that the two sides
// can be compared. In the model, bytes first meet the refusals, then become UTF-16 lines, and a
// pass numbers those lines, removes groups from them and encodes the rest. Failures travel inside
// as exceptions and leave as the text of an outcome's error, so their wording and order count as
// much as the lines do. The binary formats and the lost-mark reason come from the real library, so
// the model does not check their content independently. The functions share no changing state.
struct NumberedLine {
    std::u16string text;
    // Counted from 1 and fixed before anything is removed, so messages name the line as it stands
    // in the slip even after erasures have moved it.
    std::size_t lineNumber;
};

// Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D give D83D and whose lower ten bits 0x200 give DE00. Callers pass at most U+10FFFF and
// no lone surrogate.
void appendUtf16(std::u16string& out, char32_t c) {
    if (c > 0xFFFF) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// The set is spelled out rather than taken from the locale, so trimming does not vary with the
// machine. It includes the no-break space and U+FEFF.
bool referenceWhitespace(char16_t c) {
    static const std::u16string set = u"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003"
                                      u"\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029"
                                      u"\u202F\u205F\u3000\uFEFF";
    return set.find(c) != std::u16string::npos;
}

std::vector<std::u16string> splitAtBars(const std::u16string& line) {
    // Starts with one empty field, so a line with n bars gives n + 1 fields: "a|b||" gives "a",
    // "b" and two empty ones, and an empty line gives one.
    std::vector<std::u16string> fields(1);
    for (char16_t c : line) {
        if (c == u'|') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Only the very first character counts, so a mark after a leading space does not make a marked
// line.
bool referenceMarked(const std::u16string& line) {
    return !line.empty() && line[0] == u'\u25A1';
}

// The item field, or throws std::out_of_range with the message the pass uses.
std::u16string referenceItemField(const NumberedLine& line, const std::string& slipName) {
    std::vector<std::u16string> fields = splitAtBars(line.text);
    // Five fields need four bars. The check comes before fields[4] is read, and the message
    // reports how many fields were found.
    if (fields.size() < 5) {
        throw std::out_of_range(slipName + ", line " + std::to_string(line.lineNumber) +
                                ": the marked line has " + std::to_string(fields.size()) +
                                " fields; the item number is the 5th");
    }
    std::u16string field = fields[4];
    while (!field.empty() && referenceWhitespace(field.front())) {
        field.erase(0, 1);
    }
    while (!field.empty() && referenceWhitespace(field.back())) {
        field.pop_back();
    }
    return field;
}

std::vector<NumberedLine> numbered(const std::vector<std::u16string>& lines) {
    std::vector<NumberedLine> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back({lines[i], i + 1});
    }
    return out;
}

} // namespace

namespace {

// Lines of UTF-8 bytes from `start` on, or std::invalid_argument at the first malformed one.
std::vector<std::u16string> referenceDecodeUtf8(const std::string& bytes, std::size_t start) {
    // Begins with one open line, and each line feed opens another, so empty input gives one empty
    // line and a final line feed leaves an empty last line. Carriage returns stay in the text.
    std::vector<std::u16string> lines(1);
    std::size_t i = start;
    while (i < bytes.size()) {
        const unsigned lead = static_cast<unsigned char>(bytes[i]);
        // A length of 0 marks a byte that cannot start a sequence: a continuation byte (80 to BF)
        // or F8 and above.
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF8 ? 0
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 0;
        // Indexed by sequence length, the lowest character that needs that many bytes. It refuses
        // overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes require.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        // The length is checked against the end before the loop reads any continuation byte, so a
        // sequence cut off by the end is malformed and not read past.
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned next = static_cast<unsigned char>(bytes[i + k]);
            valid = next >= 0x80 && next <= 0xBF;
            // Each continuation byte adds six bits: E2 96 A1 starts as 2, becomes 0x96 and then
            // 0x25A1, the mark itself.
            c = c << 6 | (next & 0x3F);
        }
        valid = valid && c >= smallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            // The offset is that of the sequence's lead byte, counted from the start of the whole
            // input, so a skipped byte-order mark is included.
            throw std::invalid_argument("invalid UTF-8 at byte offset " + std::to_string(i));
        }
        if (c == U'\n') {
            lines.emplace_back();
        } else {
            appendUtf16(lines.back(), c);
        }
        i += length;
    }
    return lines;
}

} // namespace

namespace {

// Whether `bytes` are valid UTF-8, where a sequence whose lead byte is in its last three bytes
// and whose bytes after the lead are all continuation bytes may be cut short by the end.
bool validUtf8CutShortAllowed(const std::string& bytes, bool cutAllowed) {
    // Walks back over continuation bytes to the last lead byte. With E2 96 at the end, the lead is
    // found at back = 2 but needs three bytes, so both are dropped and the rest is checked. The
    // recursive call passes false, so only one tail can be dropped.
    for (std::size_t back = 1; cutAllowed && back <= 3 && back <= bytes.size(); ++back) {
        const unsigned byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80) {
            break;
        }
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            if (length > back) {
                return validUtf8CutShortAllowed(bytes.substr(0, bytes.size() - back), false);
            }
            break;
        }
    }
    try {
        referenceDecodeUtf8(bytes, 0);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Whether UTF-16 without a mark is little-endian: more of the opening's line feeds, at even
// offsets, read as 0A 00 than as 00 0A, and at least a quarter of its units (a unit's second
// byte, at an odd offset) zero.
bool littleEndianWithoutMark(const std::string& opening) {
    // Pairs are taken at even offsets only, because big-endian 00 0A 00 42 also contains 0A 00,
    // but across two units.
    std::size_t little = 0;
    std::size_t big = 0;
    std::size_t zeroSecondBytes = 0;
    for (std::size_t i = 0; i + 1 < opening.size(); i += 2) {
        little += opening[i] == '\n' && opening[i + 1] == '\0' ? 1 : 0;
        big += opening[i] == '\0' && opening[i + 1] == '\n' ? 1 : 0;
        zeroSecondBytes += opening[i + 1] == '\0' ? 1 : 0;
    }
    // opening.size() / 2 is the number of units. "a\nb\n" in little-endian has 2 little line
    // feeds, 0 big ones and 4 zero second bytes, and 16 >= 4 holds. A tie, such as no line feeds
    // at all, means big-endian.
    return little > big && 4 * zeroSecondBytes >= opening.size() / 2;
}

// The refusals that the first 64 KiB decide, in the order the rules give them.
void refuseByTheOpening(const std::string& bytes) {
    // substr shortens itself when the input is shorter than the mark, so short or empty input
    // simply does not match.
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    // Must come before the UTF-16 marks are looked at, since FF FE 00 00 also begins with FF FE.
    // The sv literals keep the embedded zeros, where a plain literal would be cut at the first
    // one.
    if (startsWith("\0\0\xFE\xFF"sv) || startsWith("\xFF\xFE\0\0"sv)) {
        throw std::invalid_argument("it opens with a UTF-32 byte-order mark");
    }
    // The formats are the pass's own list: what the model checks is where they are refused.
    for (const auto& [opening, name] : slip_cleaning::knownBinaryFormats()) {
        if (startsWith(opening)) {
            throw std::invalid_argument(std::string("it is ") + name + ", not text");
        }
    }
    const std::string opening = bytes.substr(0, 65536);
    const bool zeroInOpening = opening.find('\0') != std::string::npos;
    // Line feeds and carriage returns in the opening, as characters of the mark's encoding, or
    // UTF-16 big-endian where there is no mark and a zero byte, or else bytes.
    std::size_t start = 0;
    // One byte per character is enough for UTF-8, because the bytes 0A and 0D never occur inside a
    // longer sequence.
    int unitBytes = 1;
    bool littleEndian = false;
    if (startsWith("\xFE\xFF")) {
        start = 2;
        unitBytes = 2;
    } else if (startsWith("\xFF\xFE")) {
        start = 2;
        unitBytes = 2;
        littleEndian = true;
    } else if (startsWith("\xEF\xBB\xBF")) {
        start = 3;
    } else if (zeroInOpening) {
        unitBytes = 2;
        littleEndian = littleEndianWithoutMark(opening);
    }
    std::size_t lineFeeds = 0;
    std::size_t carriageReturns = 0;
    // Compares whole units, so in UTF-16 a character such as U+010A is not taken for a line feed
    // because of its low byte. An odd last byte is left out.
    for (std::size_t i = start; i + unitBytes <= opening.size(); i += unitBytes) {
        unsigned c = static_cast<unsigned char>(opening[i]);
        if (unitBytes == 2) {
            const unsigned next = static_cast<unsigned char>(opening[i + 1]);
            c = littleEndian ? next << 8 | c : c << 8 | next;
        }
        lineFeeds += c == 0x0A ? 1 : 0;
        carriageReturns += c == 0x0D ? 1 : 0;
    }
    // A single carriage return without a line feed is let through; it takes two to count as line
    // endings.
    if (lineFeeds == 0 && carriageReturns >= 2) {
        throw std::invalid_argument("its lines end in a carriage return alone");
    }
    // Marked text and text recognised as little-endian are done here. What goes on is unmarked
    // text, either bytes or presumed big-endian.
    if (start > 0 || littleEndian) {
        return;
    }
    // Without a mark, UTF-8 text with lines, and a zero byte somewhere: a stray zero byte.
    std::size_t lineFeedBytes = 0;
    std::size_t utf16LineFeeds = 0;
    for (std::size_t i = 0; i < opening.size(); ++i) {
        lineFeedBytes += opening[i] == '\n' ? 1 : 0;
        // Counts 00 0A lying on a unit boundary. In big-endian text with 10 line feeds and no
        // other 0A bytes both counts are 10, and 10 > 40 fails, so it is not refused. UTF-8 text
        // with 5 line feeds, one of them after a stray zero, gives 5 > 4.
        utf16LineFeeds += i % 2 == 1 && opening[i] == '\n' && opening[i - 1] == '\0' ? 1 : 0;
    }
    // Searches all the bytes, so a zero beyond the opening is refused too, while the line feeds
    // and the UTF-8 check look at the opening alone. A zero is itself valid UTF-8, so it does not
    // fail that check.
    const std::size_t zero = bytes.find('\0');
    if (zero != std::string::npos && lineFeedBytes > 4 * utf16LineFeeds &&
        validUtf8CutShortAllowed(opening, opening.size() < bytes.size())) {
        throw std::invalid_argument("a zero byte in UTF-8 text at byte offset " +
                                    std::to_string(zero));
    }
}

} // namespace

std::vector<std::u16string> referenceDecode(const std::string& bytes) {
    // Runs first so that its refusals take precedence over a malformed-UTF-8 error from the
    // decoding below.
    refuseByTheOpening(bytes);
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (!startsWith("\xFE\xFF") && !startsWith("\xFF\xFE")) {
        if (startsWith("\xEF\xBB\xBF")) {
            return referenceDecodeUtf8(bytes, 3);
        }
        // Without a mark, UTF-8 needs both a line feed and no zero byte anywhere. Anything else
        // falls through to UTF-16, so "ab" alone becomes the single unit 0x6162.
        if (bytes.find('\0') == std::string::npos && bytes.find('\n') != std::string::npos) {
            return referenceDecodeUtf8(bytes, 0);
        }
    }
    std::size_t start = 0;
    bool littleEndian = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
        start = 2;
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
               static_cast<unsigned char>(bytes[1]) == 0xFE) {
        start = 2;
        littleEndian = true;
    } else if (const std::string opening = bytes.substr(0, 65536);
               opening.find('\0') != std::string::npos) {
        // Only the opening decides the byte order; if its first 64 KiB hold no zero byte, the text
        // is read as big-endian.
        littleEndian = littleEndianWithoutMark(opening);
    }
    std::vector<char32_t> units;
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        unsigned first = static_cast<unsigned char>(bytes[i]);
        unsigned second = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(littleEndian ? (second << 8 | first) : (first << 8 | second));
    }
    // A leftover odd byte becomes one replacement character instead of an error.
    if ((bytes.size() - start) % 2 == 1) {
        units.push_back(0xFFFD);
    }
    std::vector<char32_t> characters;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        bool high = u >= 0xD800 && u <= 0xDBFF;
        bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Joins a pair into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of i keeps the low half from being read again as a lone surrogate.
            characters.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (high || low) {
            characters.push_back(0xFFFD); // the unit after it is looked at afresh
        } else {
            characters.push_back(u);
        }
    }
    std::vector<std::u16string> lines(1);
    for (char32_t c : characters) {
        if (c == U'\n') {
            lines.emplace_back();
        } else {
            appendUtf16(lines.back(), c);
        }
    }
    return lines;
}

// Writes big-endian with a mark, whatever encoding the lines came from. The line feed goes before
// each line but the first, so nothing is added after the last one and decoding the result gives
// the same lines.
std::string referenceEncode(const std::vector<std::u16string>& lines) {
    std::string bytes = "\xFE\xFF";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::u16string text = (i == 0 ? u"" : u"\n") + lines[i];
        for (char16_t unit : text) {
            bytes += static_cast<char>(unit >> 8);
            bytes += static_cast<char>(unit & 0xFF);
        }
    }
    return bytes;
}

PassOutcome referencePass(const std::string& doneBytes, const std::string& newBytes) {
    PassOutcome outcome;
    try {
        // The done slip is decoded and checked in full before the new slip is decoded, so when
        // both are faulty the error is about the done slip.
        std::vector<NumberedLine> done = numbered(referenceDecode(doneBytes));
        std::vector<std::u16string> entries;
        for (const NumberedLine& line : done) {
            if (referenceMarked(line.text)) {
                entries.push_back(referenceItemField(line, doneSlipName));
                // The size is counted in UTF-16 units after trimming, so exactly 4096 passes and
                // whitespace around the number does not count.
                if (entries.back().size() > 4096) {
                    throw std::out_of_range(doneSlipName + ", line " +
                                            std::to_string(line.lineNumber) +
                                            ": the item number has more than 4096 characters, "
                                            "more than any item number");
                }
            }
        }
        // No marked line, but a line with a marked line's fields that starts with "?" or
        // U+FFFD: its marks were lost in saving ("ANSI").
        if (entries.empty()) {
            for (const NumberedLine& line : done) {
                if (!line.text.empty() && (line.text[0] == u'?' || line.text[0] == u'\uFFFD') &&
                    std::count(line.text.begin(), line.text.end(), u'|') >= 4) {
                    throw std::out_of_range(doneSlipName + ", line " +
                                            std::to_string(line.lineNumber) + ": " +
                                            slip_cleaning::lostMarkReason());
                }
            }
        }
        std::vector<NumberedLine> working = numbered(referenceDecode(newBytes));
        // Entries are taken in the done slip's order, and a repeated entry searches again in what
        // the earlier ones left. Without entries the loop does not run, so the new slip's marked
        // lines are not checked for their fields.
        for (const std::u16string& entry : entries) {
            int removed = 0;
            // Searches from the last line up, so erasing does not shift the lines still to be
            // looked at. The position is signed because it may pass below 0, which ends the loop.
            long position = static_cast<long>(working.size()) - 1;
            while (position >= 0) {
                const NumberedLine& line = working[static_cast<std::size_t>(position)];
                if (referenceMarked(line.text) && referenceItemField(line, newSlipName) == entry) {
                    // Built before any erasing, because `line` refers into `working` and would
                    // show another line's content once the elements move.
                    const std::string where =
                        newSlipName + ", line " + std::to_string(line.lineNumber) + ": ";
                    // Erases three times at the same index, since the lines close up after each
                    // one: for a marked line at 5 that takes 4, 5 and 6. If the marked line is
                    // last, the third round finds nothing there and throws; the two erasures
                    // already made do not matter, because no bytes are set on failure.
                    for (int k = 0; k < 3; ++k) {
                        long at = position - 1;
                        if (at < 0) {
                            throw std::out_of_range(where +
                                                    "the item's marked line is the first line, so "
                                                    "its group has no line before it");
                        }
                        if (static_cast<std::size_t>(at) >= working.size()) {
                            throw std::out_of_range(where +
                                                    "the item's marked line is the last line, so "
                                                    "its group has no line after it");
                        }
                        working.erase(working.begin() + at);
                    }
                    ++removed;
                    position -= 3;
                } else {
                    position -= 1;
                }
            }
            if (removed == 0) {
                outcome.consoleLines.push_back(u"Not found: " + entry);
            }
        }
        std::vector<std::u16string> cleaned;
        for (const NumberedLine& line : working) {
            cleaned.push_back(line.text);
        }
        // Reached only if nothing threw, so a failed pass leaves no cleaned bytes, though "Not
        // found" lines gathered before the failure stay in the outcome.
        outcome.cleanedBytes = referenceEncode(cleaned);
    } catch (const std::out_of_range& error) {
        outcome.error = error.what();
    } catch (const std::invalid_argument& error) {
        outcome.error = error.what();
    }
    return outcome;
}

// Only the decoder's refusals become an outcome; other exceptions go on to the caller.
DecodeOutcome referenceDecodeOutcome(const std::string& bytes) {
    try {
        return {referenceDecode(bytes), ""};
    } catch (const std::invalid_argument& error) {
        return {{}, error.what()};
    }
}

DecodeOutcome realWholeDecodeOutcome(const std::string& bytes) {
    try {
        auto slip = slip_cleaning::decodeSlipLines(std::as_bytes(std::span(bytes)));
        // Copies the decoded lines into the outcome's own container, so they compare directly with
        // the model's.
        return {{slip.begin(), slip.end()}, ""};
    } catch (const slip_cleaning::NotSlipText& error) {
        return {{}, error.what()};
    }
}

namespace {

// Collects streamed lines whole.
class LineCollector : public slip_cleaning::LineVisitor {
  public:
    void lineText(const char16_t* units, std::size_t count) override {
        // Appends rather than assigns, so a line that arrives in several calls is put together
        // again. back() exists because the list starts with one open line.
        lines.back().append(units, count);
    }
    void lineEnd() override { lines.emplace_back(); }

    std::vector<std::u16string> lines{1};
};

} // namespace

DecodeOutcome realStreamDecodeOutcome(const std::string& bytes, std::size_t piece,
                                      slip_cleaning::ReadAhead readAhead) {
    using namespace slip_cleaning;
    try {
        MemoryByteSource source(bytes, piece);
        LineCollector collector;
        // The source is used twice, first to detect the encoding and then to decode with it.
        decodeSlipStream(source, detectStreamEncoding(source), collector, {}, readAhead);
        collector.lines.pop_back(); // opened by the last lineEnd
        return {collector.lines, ""};
    } catch (const NotSlipText& error) {
        return {{}, error.what()};
    }
}

PassOutcome realPass(const std::string& doneBytes, const std::string& newBytes, std::size_t piece,
                     std::size_t readers, std::uint64_t chunk) {
    using namespace slip_cleaning;
    PassOutcome outcome;
    auto print = [&](std::u16string_view line) { outcome.consoleLines.emplace_back(line); };
    try {
        MemoryByteSource done(doneBytes, piece);
        MemoryByteSource fresh(newBytes, piece);
        std::string cleaned;
        // More than one reader: threads read even the smallest slip, and read ahead too.
        ParallelReading reading{readers, readers > 1 ? 1 : std::uint64_t(-1)};
        // A chunk of 0 keeps the default chunk size and writing mode; any other value also forces
        // writing during the first read.
        if (chunk != 0) {
            reading.writeDuringFirstRead = WritingDuringFirstRead::always;
            reading.chunkBytes = chunk;
        }
        runRemovalPass(
            done, [&]() -> const ByteSource& { return fresh; },
            [&](const std::function<void(const ByteWriter&)>& produce) {
                // Emptied at each call, so if output is produced again it replaces the earlier
                // bytes instead of following them.
                cleaned.clear();
                produce([&](const std::uint8_t* bytes, std::size_t count) {
                    cleaned.append(reinterpret_cast<const char*>(bytes), count);
                });
            },
            print, doneSlipName, newSlipName, PassOptions{.reading = reading});
        // Handed over only after the pass has returned, so output collected before an error does
        // not reach the outcome, just as in referencePass.
        outcome.cleanedBytes = std::move(cleaned);
    } catch (const SlipRangeError& error) {
        outcome.error = error.what();
    } catch (const NotSlipText& error) {
        outcome.error = error.what();
    }
    return outcome;
}

} // namespace slip_reference

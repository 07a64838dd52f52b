// The real pass against the plain model on many generated slip pairs: same cleaned bytes, same
// console lines, same error, every time.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/slip_file.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"

#include "reference/reference_model.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace slip_cleaning;

namespace {

// Generates small slips that are dense in the cases the pass must get right: marked lines next
// to each other and on the first and last lines, padded and empty item fields, entries listed
// twice, malformed marked lines, CR LF and CR alone, both byte orders and UTF-8 (with and
// without its mark), stray surrogates, odd bytes, bytes that are not UTF-8, stray zero bytes
// and UTF-32 marks.
class SlipGenerator {
  public:
    explicit SlipGenerator(std::uint64_t seed) : random_(seed) {}

    std::u16string line() {
        switch (pick(20)) {
        case 0:
        case 1:
            return u"";
        case 2:
        case 3:
        case 4:
        case 5:
            return u"tekst " + gtin() + (chance(4) ? u"|x|y" : u"");
        case 6:
            return u"\u25A1|" + gtin(); // too few fields
        case 7:
            return u" \u25A1|a|b|c|" + gtin() + u"|"; // marker not first: not marked
        default:
            return marked();
        }
    }

    std::u16string marked() {
        static const std::u16string pads[] = {u"", u" ", u"\t", u"\u00A0", u"\u3000", u"\u001F"};
        std::u16string field = pads[pick(6)] + gtin() + pads[pick(6)];
        std::u16string line = u"\u25A1 " + std::u16string(1, static_cast<char16_t>(u'0' + pick(9)));
        line += u"|Artikel|" + std::u16string(pick(2) ? u"" : u"3") + u"|st|" + field;
        if (pick(3) != 0) {
            line += u"|" + std::u16string(pick(2) ? u"x" : u"");
        }
        return line;
    }

    std::u16string gtin() {
        static const std::u16string pool[] = {u"8710001", u"8710002", u"08710001", u"8710003",
                                              u"",        u"87 10",   u"8710004"};
        return pool[pick(7)];
    }

    std::vector<std::u16string> lines(std::size_t maxCount) {
        std::vector<std::u16string> out(pick(maxCount + 1));
        for (auto& l : out) {
            l = line();
        }
        return out;
    }

    // The slip as a file would hold it.
    std::string bytes(const std::vector<std::u16string>& lines) {
        const bool crlf = chance(4);
        const bool carriageReturnsAlone = !crlf && chance(25); // as classic Mac OS saved text
        const std::u16string lineEnd = crlf ? u"\r\n" : carriageReturnsAlone ? u"\r" : u"\n";
        std::u16string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += (i == 0 ? u"" : lineEnd) + lines[i];
        }
        if (chance(3)) {
            text += lineEnd;
        }
        if (chance(20) && !text.empty()) {
            text.insert(pick(text.size()), 1, static_cast<char16_t>(0xD800 + pick(0x800)));
        }
        std::string out;
        // 0: FE FF, 1: no mark, 2: FF FE, 3: UTF-8 with its mark, 4: UTF-8 without
        const int order = static_cast<int>(pick(5));
        if (order >= 3) {
            out = (order == 3 ? "\xEF\xBB\xBF" : "") + utf8Bytes(text);
            if (chance(30)) {
                out.insert(pick(out.size() + 1), 1, '\x96'); // a Windows-1252 dash
            }
            if (chance(20)) {
                out.insert(pick(out.size() + 1), 1, '\0'); // a stray zero byte
            }
            return out;
        }
        if (order == 0) {
            out = "\xFE\xFF";
        } else if (order == 2) {
            out = "\xFF\xFE";
        }
        for (char16_t unit : text) {
            char high = static_cast<char>(unit >> 8);
            char low = static_cast<char>(unit & 0xFF);
            out += order == 2 ? std::string{low, high} : std::string{high, low};
        }
        if (chance(30)) {
            out += 'z';
        }
        if (chance(40)) {
            // A UTF-32 mark, or what merely starts like one.
            out.insert(0, pick(2) ? std::string("\0\0\xFE\xFF", 4) : std::string("\0\0", 2));
        }
        return out;
    }

    // UTF-8 of the code units, a surrogate that is not part of a pair encoded on its own as
    // three bytes (which is not valid UTF-8).
    static std::string utf8Bytes(std::u16string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
            } else if (c < 0x10000) {
                out +=
                    {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
            } else {
                out +=
                    {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                     static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
            }
        }
        return out;
    }

    std::size_t pick(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }
    bool chance(std::size_t oneIn) { return pick(oneIn) == 0; }

  private:
    std::mt19937_64 random_;
};

TEST(Differential, RealPassMatchesThePlainModel) {
    SlipGenerator generate(20261216);
    int failures = 0;
    int cleanedWithRemovals = 0;
    for (int round = 0; round < 30000; ++round) {
        const std::string done = generate.bytes(generate.lines(6));
        const std::string fresh = generate.bytes(generate.lines(24));
        slip_reference::PassOutcome expected = slip_reference::referencePass(done, fresh);
        // Mostly whole reads; every few rounds pieces of a few bytes. Every third round the
        // new slip is cut into ranges of lines that separate threads read. Every other round
        // the cleaned slip is written during the first read, in chunks of one to a few lines,
        // so that chunks meet at every line of a group.
        const std::size_t piece = round % 4 == 0 ? 1 + round / 4 % 7 : std::size_t(-1);
        const std::size_t readers = round % 3 == 0 ? 2 + round / 3 % 3 : 1;
        const std::uint64_t chunk = round % 2 == 1 ? 1 + round / 2 % 60 : 0;
        slip_reference::PassOutcome actual =
            slip_reference::realPass(done, fresh, piece, readers, chunk);
        ASSERT_EQ(actual, expected) << "round " << round << ", pieces of " << piece << ", "
                                    << readers << " readers, chunks of " << chunk;
        failures += expected.error.empty() ? 0 : 1;
        if (expected.cleanedBytes &&
            *expected.cleanedBytes !=
                slip_reference::referenceEncode(slip_reference::referenceDecode(fresh))) {
            ++cleanedWithRemovals;
        }
    }
    // The generator must reach both outcomes often, or the comparison proves little.
    EXPECT_GT(failures, 3000) << cleanedWithRemovals;
    EXPECT_GT(cleanedWithRemovals, 3000) << failures;
}

// Slips of several megabytes are read in many pieces: lines, marked lines and surrogate pairs
// cut at piece boundaries must come out as the plain model has them, in every encoding.
TEST(Differential, LargeSlipsReadInManyPiecesMatchThePlainModel) {
    std::mt19937_64 random(99);
    std::u16string text;
    std::u16string done;
    for (int group = 0; group < 10000; ++group) {
        const std::u16string gtin =
            u"87" + std::u16string(1, static_cast<char16_t>(u'0' + group % 10)) +
            std::u16string(1, static_cast<char16_t>(u'0' + group / 10 % 10)) +
            std::u16string(1, static_cast<char16_t>(u'0' + group / 100 % 10)) +
            std::u16string(1, static_cast<char16_t>(u'0' + group / 1000 % 10));
        text += u"Regel " + gtin + u" \U0001F4E6\r\n\u25A1 1|Artikel|3|st| " + gtin + u" |9,00\r\n";
        text += std::u16string(random() % 3, u'\n'); // runs of empty lines
        text += u"Lot THT\r\n";
        if (random() % 50 == 0) {
            done += u"\u25A1|a|b|c|" + gtin + u"|\n";
        }
    }
    std::string utf16 = "\xFE\xFF";
    for (char16_t unit : text) {
        utf16 += static_cast<char>(unit >> 8);
        utf16 += static_cast<char>(unit & 0xFF);
    }
    const std::string doneBytes = SlipGenerator::utf8Bytes(done);
    ASSERT_GT(utf16.size(), 3 * streamPieceBytes);
    for (const std::string& fresh : {utf16, "\xEF\xBB\xBF" + SlipGenerator::utf8Bytes(text)}) {
        const slip_reference::PassOutcome expected =
            slip_reference::referencePass(doneBytes, fresh);
        ASSERT_TRUE(expected.cleanedBytes.has_value()) << expected.error;
        for (std::size_t readers : {1, 2, 7}) {
            EXPECT_EQ(slip_reference::realPass(doneBytes, fresh, std::size_t(-1), readers),
                      expected)
                << readers << " readers";
            // Written during the first read, in chunks of many lines and of a few pieces.
            for (std::uint64_t chunk : {4099, 600'000}) {
                EXPECT_EQ(
                    slip_reference::realPass(doneBytes, fresh, std::size_t(-1), readers, chunk),
                    expected)
                    << readers << " readers, chunks of " << chunk;
            }
        }
    }
}

TEST(Differential, DecodingMatchesThePlainModelOnRandomBytes) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string raw(random() % 40, '\0');
        for (char& c : raw) {
            // Mostly bytes that make surrogates, line feeds and marks.
            static const unsigned char interesting[] = {0x00, 0x0A, 0xD8, 0xDB, 0xDC, 0xDF,
                                                        0xFE, 0xFF, 0x41, 0x25, 0xA1};
            c = static_cast<char>(random() % 3 ? interesting[random() % sizeof interesting]
                                               : random() % 256);
        }
        const slip_reference::DecodeOutcome expected = slip_reference::referenceDecodeOutcome(raw);
        EXPECT_EQ(slip_reference::realWholeDecodeOutcome(raw), expected) << "round " << round;
        // Read in small pieces, every unit, surrogate pair and UTF-8 sequence is cut somewhere.
        // Pieces of 3 bytes are read ahead by a thread of their own.
        for (std::size_t piece : {1, 2, 3, 5, 1 << 20}) {
            const ReadAhead readAhead = piece == 3 ? ReadAhead::onThread : ReadAhead::no;
            EXPECT_EQ(slip_reference::realStreamDecodeOutcome(raw, piece, readAhead), expected)
                << "round " << round << ", pieces of " << piece;
        }
    }
}

TEST(Differential, FilePassMatchesThePlainModel) {
    SlipGenerator generate(42);
    test_support::TemporaryFolder folder;
    SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    for (int round = 0; round < 300; ++round) {
        const std::string done = generate.bytes(generate.lines(6));
        const std::string fresh = generate.bytes(generate.lines(24));
        test_support::writeFileBytes(paths.doneSlip, done);
        test_support::writeFileBytes(paths.newSlip, fresh);
        test_support::writeFileBytes(paths.cleanedSlip, "earlier");
        std::vector<std::u16string> printed;
        bool failed = false;
        PassResult result;
        try {
            result =
                cleanPackingSlip(paths, [&](std::u16string_view l) { printed.emplace_back(l); });
        } catch (const SlipRangeError&) {
            failed = true;
        } catch (const std::system_error& error) {
            failed = error.code() == FileProblem::notText ||
                     error.code() == FileProblem::carriageReturnsAlone;
            EXPECT_TRUE(failed) << error.what();
        }
        slip_reference::PassOutcome expected = slip_reference::referencePass(done, fresh);
        if (!failed) {
            expected.consoleLines.push_back(u"Ready...");
        }
        EXPECT_EQ(printed, expected.consoleLines) << "round " << round;
        EXPECT_EQ(failed, !expected.error.empty()) << "round " << round;
        EXPECT_EQ(test_support::readFileBytes(paths.cleanedSlip),
                  expected.cleanedBytes.value_or("earlier"))
            << "round " << round;
        if (!failed) {
            // The counts the window shows agree with the lines printed and the lines removed.
            EXPECT_EQ(result.counts.notFound, expected.consoleLines.size() - 1)
                << "round " << round;
            const std::size_t before = slip_reference::referenceDecode(fresh).size();
            // A slip emptied of all its lines is written as one of a single empty line.
            const bool emptied =
                *expected.cleanedBytes == "\xFE\xFF" && result.counts.removedGroups * 3 == before;
            const std::size_t after =
                emptied ? 0 : slip_reference::referenceDecode(*expected.cleanedBytes).size();
            EXPECT_EQ(result.counts.removedGroups * 3, before - after) << "round " << round;
            EXPECT_EQ(result.cleanedSlip, paths.cleanedSlip);
        }
    }
}

} // namespace

// A slip without a mark whose opening holds a line feed and no zero byte is read as UTF-8
// without reading it whole first; a zero byte anywhere further on makes it refused as UTF-8
// text with a stray zero byte, whatever the UTF-8 read met before it, unless the opening is
// not valid UTF-8: then the slip is UTF-16 big-endian, as the encoding of its whole text says.
TEST(Differential, EncodingGuessedFromTheOpeningMatchesTheWholeText) {
    const std::string opening = [] {
        std::string text;
        for (int k = 0; text.size() < 70'000; ++k) {
            text += "regel " + std::to_string(k) + "\n";
        }
        return text;
    }();
    const std::string marked = "\xE2\x96\xA1|1|x|4|8712345678906|\n";
    const std::string doneUtf8 = "kop\n" + marked;
    const std::string freshUtf8 = opening + "a\n" + marked + "c\nvoet\n";
    const std::string zero(1, '\0');
    struct Case {
        const char* name;
        std::string done;
        std::string fresh;
    };
    const Case cases[] = {
        {"Utf8Throughout", doneUtf8, freshUtf8},
        {"ZeroByteFarOnInTheNewSlip", doneUtf8, freshUtf8 + zero + "x\n"},
        {"ZeroByteFarOnInTheDoneSlip", opening + doneUtf8 + zero, freshUtf8},
        {"InvalidUtf8BeforeAZeroByte", doneUtf8, opening + "\xFF\xFE" + "a\n" + zero},
        {"InvalidUtf8InTheOpeningAndAZeroByte", doneUtf8, "\x96" + opening + zero},
        {"ZeroByteInTheOpening", doneUtf8, "kop\n" + zero + opening},
        {"InvalidUtf8AndNoZeroByte", doneUtf8, opening + "\xFF\xFE" + "a\n"},
        {"MarkedLineWithoutFieldBeforeAZeroByte", opening + "\xE2\x96\xA1|1|\n" + zero, freshUtf8},
        {"MarkedLineWithoutFieldAndNoZeroByte", opening + "\xE2\x96\xA1|1|\n", freshUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const slip_reference::PassOutcome expected = slip_reference::referencePass(c.done, c.fresh);
        EXPECT_EQ(slip_reference::realPass(c.done, c.fresh), expected);
        EXPECT_EQ(slip_reference::realPass(c.done, c.fresh, 7), expected);
        EXPECT_EQ(slip_reference::realPass(c.done, c.fresh, 4096, 3), expected);
    }
}

// Finding a UTF-8 slip's encoding reads its opening, not the whole slip: each slip is read
// twice and not a third time.
TEST(Differential, Utf8SlipsAreNotReadWholeToFindTheirEncoding) {
    std::string fresh;
    for (int k = 0; fresh.size() < 4'000'000; ++k) {
        fresh +=
            "regel " + std::to_string(k) + "\n\xE2\x96\xA1|1|x|4|" + std::to_string(k) + "|\nna\n";
    }
    std::string done = "kop\n";
    for (int k = 0; done.size() < 1'000'000; k += 7) {
        done += "\xE2\x96\xA1|1|x|4|" + std::to_string(k) + "|\n";
    }
    const slip_cleaning::MemoryByteSource doneSlip(done);
    const slip_cleaning::MemoryByteSource newSlip(fresh);
    slip_cleaning::PassControl control;
    slip_cleaning::runRemovalPass(
        doneSlip, [&]() -> const slip_cleaning::ByteSource& { return newSlip; },
        [](const auto& produce) { produce([](const std::uint8_t*, std::size_t) {}); },
        [](std::u16string_view) {}, "done slip", "new slip", {}, &control);
    const std::uint64_t twice = 2 * (done.size() + fresh.size());
    EXPECT_GE(control.bytesDone(), twice);
    EXPECT_LE(control.bytesDone(), twice + 2 * 64 * 1024 + 2 * (1 << 20))
        << "the opening and the line ends of the ranges, no more";
}

// The whole pass through files: it writes the cleaned slip, then prints "Ready..."; a failed
// pass leaves an earlier cleaned slip alone; slips saved as UTF-8 clean as their UTF-16
// originals; and a slip that changes while it is read ends the pass with nothing written.
#include "slip_cleaning/pass/removal_pass.hpp"

#include "slip_cleaning/text/console.hpp"
#include "slip_cleaning/text/item_fields.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

using namespace slip_cleaning;
using test_support::item;
using test_support::Lines;
using test_support::readFileBytes;
using test_support::slip;
using test_support::TemporaryFolder;
using test_support::withMark;
using test_support::writeFileBytes;

namespace {

// The whole pass through the files, in a folder laid out like the program's own.
class CleanPackingSlip : public testing::Test {
  protected:
    TemporaryFolder folder;
    SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    Lines printed;
    ConsolePrinter print = [this](std::u16string_view line) { printed.emplace_back(line); };
};

TEST_F(CleanPackingSlip, WritesCleanedSlipThenPrintsReady) {
    writeFileBytes(paths.doneSlip, slip({u"kop", u"x", item(u"1"), u"y", u"z", item(u"4"), u""}));
    // Written by a Windows editor: little-endian with its mark, CR LF.
    std::u16string text = u"kop\r\na\r\n" + item(u"1") + u"\r\nc\r\n";
    std::string littleEndian = "\xFF\xFE";
    for (char16_t unit : text) {
        littleEndian += static_cast<char>(unit & 0xFF);
        littleEndian += static_cast<char>(unit >> 8);
    }
    writeFileBytes(paths.newSlip, littleEndian);
    cleanPackingSlip(paths, print);
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), withMark(u"kop\r\n"));
    EXPECT_EQ(printed, (Lines{u"Not found: 4", u"Ready..."}));
}

TEST_F(CleanPackingSlip, SecondRunWritesTheSameAndLeavesInputsAlone) {
    const std::string done = slip({item(u"1")});
    const std::string fresh = slip({u"a", item(u"1"), u"c", u"d"});
    writeFileBytes(paths.doneSlip, done);
    writeFileBytes(paths.newSlip, fresh);
    cleanPackingSlip(paths, print);
    const std::string first = readFileBytes(paths.cleanedSlip);
    cleanPackingSlip(paths, print);
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), first);
    EXPECT_EQ(first, slip({u"d"}));
    EXPECT_EQ(readFileBytes(paths.doneSlip), done);
    EXPECT_EQ(readFileBytes(paths.newSlip), fresh);
    EXPECT_EQ(printed, (Lines{u"Ready...", u"Ready..."}));
}

struct FailureCase {
    const char* name;
    std::optional<Lines> done; // nothing: the file is missing
    std::optional<Lines> fresh;
    Lines console;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedPass : public CleanPackingSlip, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedPass, LeavesTheEarlierCleanedSlipAndPrintsNoReady) {
    const FailureCase& c = GetParam();
    if (c.done) {
        writeFileBytes(paths.doneSlip, slip(*c.done));
    }
    if (c.fresh) {
        writeFileBytes(paths.newSlip, slip(*c.fresh));
    }
    writeFileBytes(paths.cleanedSlip, "earlier cleaned slip");
    EXPECT_ANY_THROW(cleanPackingSlip(paths, print));
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier cleaned slip");
    EXPECT_EQ(printed, c.console);
    EXPECT_EQ(folder.entries().size(), 1u + (c.done ? 1 : 0) + (c.fresh ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FailedPass,
    testing::Values(FailureCase{"MissingDoneSlip", std::nullopt, Lines{u"a"}, {}},
                    FailureCase{"MissingNewSlip", Lines{item(u"1")}, std::nullopt, {}},
                    FailureCase{"MalformedDoneSlip", Lines{u"\u25A1|1"}, Lines{u"a"}, {}},
                    FailureCase{"MalformedNewSlip",
                                Lines{item(u"2"), item(u"1")},
                                Lines{u"\u25A1|1", u"a", item(u"1"), u"b"},
                                {}},
                    FailureCase{"MatchOnFirstLine",
                                Lines{item(u"2"), item(u"1")},
                                Lines{item(u"1"), u"b"},
                                {u"Not found: 2"}},
                    FailureCase{"MatchOnLastLine", Lines{item(u"1")}, Lines{u"a", item(u"1")}, {}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(CleanPackingSlip, MissingSlipErrorNamesTheFile) {
    writeFileBytes(paths.newSlip, slip({u"a"}));
    EXPECT_THROW_MSG(cleanPackingSlip(paths, print), std::system_error,
                     "cannot open file '" + paths.doneSlip.string() +
                         "': No such file or directory");
}

TEST_F(CleanPackingSlip, RangeErrorNamesTheSlipFile) {
    writeFileBytes(paths.doneSlip, slip({u"", u"\u25A1|1|2"}));
    writeFileBytes(paths.newSlip, slip({u"a"}));
    EXPECT_THROW_MSG(cleanPackingSlip(paths, print), SlipRangeError,
                     "done slip '" + paths.doneSlip.string() +
                         "', line 2: the marked line has 3 fields; the item number is the 5th");
}

// The example slips as an editor saves them in UTF-8.
std::string exampleAsUtf8(const char* name, bool withMark) {
    const std::string utf16 =
        readFileBytes(std::filesystem::path(EXAMPLE_ASSETS_DIR) / (std::string(name) + ".txt"));
    SlipLines lines = decodeSlipLines(std::as_bytes(std::span(utf16)));
    std::string utf8 = withMark ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        utf8 += (i == 0 ? "" : "\n") + toUtf8(lines[i]);
    }
    return utf8;
}

const char* exampleDone = "Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN";
const char* exampleNew = "Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW";

TEST_F(CleanPackingSlip, ExampleSlipsSavedAsUtf8CleanExactlyAsTheirUtf16Originals) {
    const auto examples = std::filesystem::path(EXAMPLE_ASSETS_DIR);
    std::filesystem::copy_file(examples / (std::string(exampleDone) + ".txt"), paths.doneSlip);
    std::filesystem::copy_file(examples / (std::string(exampleNew) + ".txt"), paths.newSlip);
    cleanPackingSlip(paths, print);
    const std::string expectedBytes = readFileBytes(paths.cleanedSlip);
    const Lines expectedLines = printed;
    ASSERT_EQ(expectedLines.size(), 2u);

    for (bool withMark : {true, false}) {
        printed.clear();
        std::filesystem::remove(paths.cleanedSlip);
        writeFileBytes(paths.doneSlip, exampleAsUtf8(exampleDone, withMark));
        writeFileBytes(paths.newSlip, exampleAsUtf8(exampleNew, withMark));
        cleanPackingSlip(paths, print);
        EXPECT_EQ(printed, expectedLines) << "with mark: " << withMark;
        EXPECT_EQ(readFileBytes(paths.cleanedSlip), expectedBytes) << "with mark: " << withMark;
    }
}

TEST_F(CleanPackingSlip, Windows1252SlipEndsThePassAndWritesNothing) {
    writeFileBytes(paths.doneSlip, exampleAsUtf8(exampleDone, false));
    // "Gedroogde peren, 500 g à €2,50" as a Windows editor saves it in its own code page.
    writeFileBytes(paths.newSlip, "kop\r\nGedroogde peren, 500 g \xE0 \x80"
                                  "2,50\r\n");
    writeFileBytes(paths.cleanedSlip, "earlier cleaned slip");
    EXPECT_THROW_MSG(
        cleanPackingSlip(paths, print), std::system_error,
        "cannot read file '" + paths.newSlip.string() +
            "' (invalid UTF-8 at byte offset 28, line 2): neither UTF-16 nor UTF-8 text; save "
            "it as UTF-8 or as Unicode (UTF-16)");
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier cleaned slip");
    EXPECT_TRUE(printed.empty());
}

// A done slip saved as "ANSI" whose marks became "?" (or U+FFFD, read back) would remove
// nothing and write the new slip as it is: refused at the first such line, nothing written.
// A done slip that has marked lines is read as it is, whatever else its lines start with.
TEST_F(CleanPackingSlip, DoneSlipWhoseMarksWereLostIsRefused) {
    struct Case {
        std::string what;
        std::string done;
        std::string error; // "" where the pass runs
    };
    const std::string refused =
        "done slip '" + (folder / "done.txt").string() + "', line 2: " + lostMarkReason();
    const std::vector<Case> cases = {
        {"saved as ANSI", "kop\r\n?|1|Moer|st| 8712345000011 |0,10\r\n", refused},
        {"read back with replacement characters", "kop\n\xEF\xBF\xBD|1|Moer|st|8712345000011|\n",
         refused},
        {"a question mark without a marked line's fields", "kop\n?|1|Moer\n", ""},
        {"marked lines beside it", "kop\n?|1|Moer|st|9|\n\xE2\x96\xA1|1|Moer|st|4|\n", ""},
    };
    for (const Case& each : cases) {
        writeFileBytes(paths.doneSlip, each.done);
        writeFileBytes(paths.newSlip, slip({u"kop", u"a", item(u"4"), u"c"}));
        writeFileBytes(paths.cleanedSlip, "earlier cleaned slip");
        printed.clear();
        EXPECT_EQ(test_support::errorOf([&] { cleanPackingSlip(paths, print); }), each.error)
            << each.what;
        if (!each.error.empty()) {
            EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier cleaned slip") << each.what;
            EXPECT_TRUE(printed.empty()) << each.what;
            EXPECT_EQ(failureOf(SlipRangeError(each.error), paths), PassFailure::inputNotSlipText);
        }
    }
}

// Slips that no encoding makes lines of end the pass before anything is written, the message
// saying why in words and, where there is one, where.
TEST_F(CleanPackingSlip, SlipThatCanOnlyBeReadAsGarbageEndsThePass) {
    struct Case {
        const char* name;
        std::string newSlip;
        std::string reason;
    };
    const Case cases[] = {
        {"ZeroByteInUtf8", std::string("kop\r\nregel\r\n\0voet\r\n", 18),
         " (a zero byte in UTF-8 text at byte offset 12, line 3): neither UTF-16 nor UTF-8 text; "
         "save it as UTF-8 or as Unicode (UTF-16)"},
        {"Utf32", std::string("\xFF\xFE\0\0k\0\0\0", 8),
         " (it opens with a UTF-32 byte-order mark): neither UTF-16 nor UTF-8 text; save it as "
         "UTF-8 or as Unicode (UTF-16)"},
        {"CarriageReturnsAlone", "kop\rregel\rvoet\r",
         ": its lines end in a carriage return alone, as classic Mac OS saved text; save it with "
         "Windows (CR LF) or Unix (LF) line ends"},
    };
    writeFileBytes(paths.doneSlip, exampleAsUtf8(exampleDone, false));
    writeFileBytes(paths.cleanedSlip, "earlier cleaned slip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(paths.newSlip, c.newSlip);
        try {
            cleanPackingSlip(paths, print);
            ADD_FAILURE() << "cleaned";
        } catch (const std::system_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot read file '" + paths.newSlip.string() + "'" + c.reason);
            EXPECT_EQ(failureOf(error, paths), PassFailure::inputNotSlipText);
        }
        EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier cleaned slip");
        EXPECT_TRUE(printed.empty());
    }
}

// Another program saves the new slip while the pass runs: between the read that decides the
// removals and the read that copies what stays. Nothing may be written from the mix.
struct ChangeCase {
    const char* name;
    std::string changed;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class NewSlipChangedBetweenReads : public CleanPackingSlip,
                                   public testing::WithParamInterface<ChangeCase> {};

TEST_P(NewSlipChangedBetweenReads, EndsThePassAndWritesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program write a slip that a pass is reading: the save "
                    "itself is refused (see WindowsSharing)";
#endif
    // Read by one thread, and cut into ranges that threads of their own read.
    for (std::size_t readers : {1, 3}) {
        writeFileBytes(paths.doneSlip, slip({item(u"1")}));
        writeFileBytes(paths.newSlip, slip({u"a", item(u"1"), u"c", u"d"}));
        FileByteSource done(standardSystemCalls(), paths.doneSlip);
        std::optional<FileByteSource> fresh;
        std::optional<std::string> written;
        const std::string newName = "new slip '" + paths.newSlip.string() + "'";
        EXPECT_THROW_MSG(
            runRemovalPass(
                done,
                [&]() -> const ByteSource& {
                    return fresh.emplace(standardSystemCalls(), paths.newSlip);
                },
                [&](const std::function<void(const ByteWriter&)>& produce) {
                    writeFileBytes(paths.newSlip, GetParam().changed);
                    std::string bytes;
                    produce([&](const std::uint8_t* data, std::size_t count) {
                        bytes.append(reinterpret_cast<const char*>(data), count);
                    });
                    written = bytes;
                },
                print, "done slip", newName, PassOptions{.reading = {readers, 1}}),
            std::system_error,
            "cannot read " + newName +
                ": the file changed while it was being read; run again once it is saved");
        EXPECT_FALSE(written.has_value()) << readers << " readers";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, NewSlipChangedBetweenReads,
    testing::Values(ChangeCase{"OneCharacterDifferent", slip({u"a", item(u"1"), u"c", u"e"})},
                    ChangeCase{"Grown", slip({u"a", item(u"1"), u"c", u"d", u"e", u"f"})},
                    ChangeCase{"Shrunk", slip({u"a", item(u"1"), u"c"})},
                    ChangeCase{"SameLinesSavedAsUtf8",
                               "a\n\xE2\x96\xA1|1|Omschrijving|4|1|\nc\nd"}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The done slip is read once for its entries. Changed before the cleaned slip is complete,
// whatever its times say, the pass ends and hands nothing on: the removals may follow from
// bytes that no longer stand, or that never stood whole.
class DoneSlipChangedBeforeTheWrite : public CleanPackingSlip,
                                      public testing::WithParamInterface<ChangeCase> {};

TEST_P(DoneSlipChangedBeforeTheWrite, EndsThePassAndHandsNothingOn) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets no other program write a slip that a pass is reading: the save "
                    "itself is refused (see WindowsSharing)";
#endif
    // A slip this large is read ahead on a thread, and its entries inserted on another.
    for (std::uint64_t leastBytesPerThread : {std::uint64_t{8} << 20, std::uint64_t{1}}) {
        writeFileBytes(paths.doneSlip, slip({item(u"1"), item(u"2")}));
        writeFileBytes(paths.newSlip, slip({u"a", item(u"1"), u"c", u"d", item(u"2"), u"f"}));
        FileByteSource done(standardSystemCalls(), paths.doneSlip);
        std::optional<FileByteSource> fresh;
        bool handedOn = false;
        const std::string doneName = "done slip '" + paths.doneSlip.string() + "'";
        EXPECT_THROW_MSG(
            runRemovalPass(
                done,
                [&]() -> const ByteSource& {
                    return fresh.emplace(standardSystemCalls(), paths.newSlip);
                },
                [&](const std::function<void(const ByteWriter&)>& produce) {
                    writeFileBytes(paths.doneSlip, GetParam().changed);
                    produce([](const std::uint8_t*, std::size_t) {});
                    handedOn = true;
                },
                print, doneName, "new slip", PassOptions{.reading = {1, leastBytesPerThread}}),
            std::system_error,
            "cannot read " + doneName +
                ": the file changed while it was being read; run again once it is saved");
        EXPECT_FALSE(handedOn);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, DoneSlipChangedBeforeTheWrite,
    testing::Values(ChangeCase{"OneItemOtherSameSize", slip({item(u"1"), item(u"3")})},
                    ChangeCase{"Grown", slip({item(u"1"), item(u"2"), item(u"3")})},
                    ChangeCase{"Emptied", ""}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The slip is saved again after the readers were given their ranges and before they read
// them: the line feed that ended the first range has moved, so the first read ends the pass.
TEST(NewSlipChangedDuringTheFirstRead, EndsThePassBeforeAnythingIsDecided) {
    class SavedAgainSource : public ByteSource {
      public:
        SavedAgainSource(std::string before, std::string after)
            : before_(std::move(before)), after_(std::move(after)) {}
        // The encoding is found and the ranges are cut reading from 0 once; the ranges' reads
        // start over at 0 and see the slip as it was saved again.
        std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
            if (offset == 0) {
                readsFromStart_ += 1;
            }
            return MemoryByteSource(readsFromStart_ > 1 ? after_ : before_).readAt(offset, out);
        }
        std::uint64_t sizeHint() const override { return before_.size(); }

      private:
        std::string before_;
        std::string after_;
        mutable std::atomic<int> readsFromStart_ = 0;
    };
    const Lines lines = {u"first line",  item(u"1"), u"third line",
                         u"fourth line", item(u"1"), u"last line"};
    Lines shifted = lines;
    shifted[0] += u" and more";
    SavedAgainSource fresh(slip(lines), slip(shifted));
    const std::string doneBytes = slip({item(u"1")});
    MemoryByteSource done(doneBytes);
    bool written = false;
    EXPECT_THROW_MSG(runRemovalPass(
                         done, [&]() -> const ByteSource& { return fresh; },
                         [&](const std::function<void(const ByteWriter&)>&) { written = true; },
                         [](std::u16string_view) {}, "done slip", "new slip 'n'",
                         PassOptions{.reading = {2, 1}}),
                     std::system_error,
                     "cannot read new slip 'n': the file changed while it was being read; run "
                     "again once it is saved");
    EXPECT_FALSE(written);
}

} // namespace

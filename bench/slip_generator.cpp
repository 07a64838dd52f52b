// Generates realistic packing slips for benchmarks.
#include "slip_generator.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace slip_bench {

namespace {

// The sum stays between 8710000000000 and 8710999999999, so it has 13 digits. 7919 shares no
// factor with 1000000000, so items below a thousand million get distinct numbers: item 1 gives
// 8710000007919. The done slips rely on this when they name an item past the new slip's last one
// to get an entry that matches nothing.
std::string gtinFor(std::size_t item) {
    std::string digits = std::to_string(8710000000000ULL + item * 7919 % 1000000000ULL);
    return digits.substr(0, 13);
}

// Writes each UTF-16 unit high byte first, to agree with the FE FF mark: U+25A1 becomes 25 A1.
void appendUnits(std::string& out, std::u16string_view text) {
    for (char16_t unit : text) {
        out += static_cast<char>(unit >> 8);
        out += static_cast<char>(unit & 0xFF);
    }
}

// Copies byte by byte without decoding, so the text must be plain ASCII.
std::u16string widen(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// Starts with the byte order mark, so it belongs only at the very start of a file.
std::string header() {
    std::string out = "\xFE\xFF";
    appendUnits(out, u"EDI-Pakbon Quorel\r\nWeek 42 2021\r\nLeverancier: Groothandel B.V.\r\n");
    return out;
}

// The three lines of one item's group, CR LF ended as the exports are.
void appendGroup(std::string& out, std::size_t item, std::mt19937_64& random) {
    const std::string gtin = gtinFor(item);
    appendUnits(out, widen("Regel " + std::to_string(item + 1) + " | Doos " +
                           std::to_string(random() % 500) + "\r\n"));
    // The GTIN sits after the fourth bar, in the field by which items are matched, and the spaces
    // around it make the trimming do some work. The other values come from `random`, so the same
    // item's groups in the two slips share the GTIN but differ elsewhere.
    appendUnits(out, u"\u25A1 " + widen(std::to_string(item + 1)) + u"|Artikel " +
                         widen(std::to_string(random() % 100000)) + u" omschrijving|" +
                         widen(std::to_string(1 + random() % 48)) + u"|st| " + widen(gtin) + u" |" +
                         widen(std::to_string(random() % 10000)) + u",00\r\n");
    appendUnits(out, widen("   Lot " + std::to_string(random()) + " THT 2022-03\r\n"));
}

// Binary mode keeps the bytes as built, with no line end translation.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

std::string newSlipBytes(std::size_t itemCount, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string out = header();
    // A group with seven-digit item numbers takes at most about 270 bytes, so the text rarely has
    // to move as it grows.
    out.reserve(itemCount * 340);
    for (std::size_t item = 0; item < itemCount; ++item) {
        appendGroup(out, item, random);
    }
    appendUnits(out, u"Einde pakbon\r\n");
    return out;
}

namespace {

// The program's slip paths under `folder`, whose assets/ folder is made if missing.
GeneratedSlips slipPathsIn(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "assets");
    // The program's paths must be relative: joining an absolute one would drop `folder`.
    return {folder / slip_cleaning::doneSlipPath, folder / slip_cleaning::newSlipPath,
            folder / slip_cleaning::cleanedSlipPath};
}

// Looks at existence only, not at item count or seed, so callers need a folder for each size, and
// slips already there outlive a change to the generator until they are deleted.
bool generatedAlready(const GeneratedSlips& slips) {
    return std::filesystem::exists(slips.doneSlip) && std::filesystem::exists(slips.newSlip);
}

} // namespace

GeneratedSlips generateSlips(const std::filesystem::path& folder, std::size_t itemCount,
                             std::uint64_t seed) {
    const GeneratedSlips slips = slipPathsIn(folder);
    if (generatedAlready(slips)) {
        return slips;
    }
    writeFile(slips.newSlip, newSlipBytes(itemCount, seed));

    std::mt19937_64 random(seed + 1);
    std::string done = header();
    // Fewer than ten items give no entries, which also keeps `random() % itemCount` from dividing
    // by zero. 1000 items give 100 entries, 10 of them not in the new slip; the picks may repeat
    // an item.
    const std::size_t entries = itemCount / 10;
    for (std::size_t entry = 0; entry < entries; ++entry) {
        // Every tenth entry is an item the new slip doesn't hold.
        std::size_t item = entry % 10 == 9 ? itemCount + entry : random() % itemCount;
        appendGroup(done, item, random);
    }
    writeFile(slips.doneSlip, done);
    return slips;
}

GeneratedSlips generateSlipsNoneFound(const std::filesystem::path& folder, std::size_t itemCount,
                                      std::size_t entries) {
    const GeneratedSlips slips = slipPathsIn(folder);
    if (generatedAlready(slips)) {
        return slips;
    }
    writeFile(slips.newSlip, newSlipBytes(itemCount));
    std::mt19937_64 random(2);
    std::string done = header();
    for (std::size_t entry = 0; entry < entries; ++entry) {
        // Numbering starts just past the new slip's last item, so no GTIN can match.
        appendGroup(done, itemCount + entry, random);
    }
    writeFile(slips.doneSlip, done);
    return slips;
}

GeneratedSlips generateDistinctEntries(const std::filesystem::path& folder, std::size_t entries) {
    const GeneratedSlips slips = slipPathsIn(folder);
    writeFile(slips.newSlip, newSlipBytes(1000));
    std::string done;
    done.reserve(entries * 17);
    char line[32];
    for (std::size_t entry = 0; entry < entries; ++entry) {
        // The first four fields hold no text but the marker. A line is 3 + 4 + 8 + 1 = 16 bytes,
        // or 17 from entry 100000000 on; even a 20-digit number fits the buffer. Eight digits
        // never equal a 13-digit GTIN.
        const int length = std::snprintf(line, sizeof line, "\xE2\x96\xA1||||%08zu\n", entry);
        done.append(line, static_cast<std::size_t>(length));
    }
    writeFile(slips.doneSlip, done);
    return slips;
}

const char* nameOf(HostileKind kind) {
    switch (kind) {
    case HostileKind::oneLongLine:
        return "one-long-line";
    case HostileKind::emptyLines:
        return "empty-lines";
    case HostileKind::onlyMarkedLines:
        return "only-marked-lines";
    case HostileKind::manyBars:
        return "many-bars";
    }
    // Reached only by a value cast from a number outside the enum.
    return "?";
}

GeneratedSlips generateHostileSlips(const std::filesystem::path& folder, HostileKind kind,
                                    std::size_t megabytes) {
    const GeneratedSlips slips = slipPathsIn(folder);
    // Two bytes a unit: 8 MB is 4194304 units.
    const std::size_t units = megabytes * 1024 * 1024 / 2;
    std::string fresh = "\xFE\xFF";
    std::string done = header();
    fresh.reserve(units * 2 + 64);
    switch (kind) {
    case HostileKind::oneLongLine:
        appendUnits(fresh, std::u16string(units, u'x'));
        // appendGroup needs a generator it can change, which a plain temporary can't be; the one
        // made here lives until the call returns.
        appendGroup(done, 1, *std::make_unique<std::mt19937_64>(1));
        break;
    case HostileKind::emptyLines:
        appendUnits(fresh, std::u16string(units, u'\n'));
        appendGroup(done, 1, *std::make_unique<std::mt19937_64>(1));
        break;
    case HostileKind::onlyMarkedLines: {
        // Short marked lines, each with its own item number; the done slip names every tenth,
        // never the first or the last line's, so that the pass runs to its end.
        std::size_t lines = units / 24;
        std::mt19937_64 random(5);
        for (std::size_t i = 0; i < lines; ++i) {
            // Each line is 17 units, against the 24 allowed for in the count, so the file comes
            // out at about 70% of the size asked for.
            appendUnits(fresh, u"\u25A1|a|b|c|" + widen(std::to_string(1000000 + i)) + u"|\n");
        }
        for (std::size_t i = 1; i + 1 < lines; i += 10) {
            appendUnits(done, u"\u25A1|a|b|c|" + widen(std::to_string(1000000 + i)) + u"|\n");
        }
        appendGroup(done, lines, random); // one entry that is not there
        break;
    }
    case HostileKind::manyBars: {
        std::u16string line = u"\u25A1";
        // Each round adds 14 units, so the line ends at 8009 units with 572 bars.
        while (line.size() < 8000) {
            line += u"|8710000000001";
        }
        line += u"\n";
        std::mt19937_64 random(3);
        // Every long line has its own line before and after, so each match removes one whole group
        // of three.
        for (std::size_t written = 0; written < units; written += line.size() + 40) {
            appendUnits(fresh, u"bars follow\n");
            appendUnits(fresh, line);
            appendUnits(fresh, u"bars done\n");
        }
        // Names the number that each long line holds after its fourth bar, so all of them match
        // this single entry.
        appendUnits(done, u"\u25A1|a|b|c|8710000000001|\n");
        break;
    }
    }
    // Hostile slips are written afresh on every call, even if the files exist.
    writeFile(slips.newSlip, fresh);
    writeFile(slips.doneSlip, done);
    return slips;
}

} // namespace slip_bench

// Benchmarks of the slip cleaner: the whole pass from the files to the written cleaned slip,
// decoding and encoding throughput, and the literal step-by-step pass for comparison.
#include "slip_generator.hpp"

#include "slip_cleaning/files/slip_file.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/slip_cleaning.hpp"
#include "slip_cleaning/text/console.hpp"
#include "slip_cleaning/text/item_fields.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

using namespace slip_cleaning;

bool isMarkedLine(std::u16string_view line) {
    return !line.empty() && line.front() == itemMarker;
}

// The literal pass's item field: the fifth '|'-separated field, trimmed; a marked line with
// fewer fields raises, as the pass does.
std::u16string_view itemFieldOf(std::u16string_view line) {
    std::size_t start = 0;
    for (int bar = 0; bar < 4; ++bar) {
        const std::size_t found = line.find(fieldSeparator, start);
        if (found == std::u16string_view::npos) {
            throw std::out_of_range("the marked line has too few fields");
        }
        start = found + 1;
    }
    const std::size_t end = std::min(line.find(fieldSeparator, start), line.size());
    return trimSlipWhitespace(line.substr(start, end - start));
}

std::filesystem::path benchFolder(std::size_t items) {
    return std::filesystem::temp_directory_path() / ("slip-bench-" + std::to_string(items));
}

SlipPaths pathsFor(std::size_t items) {
    slip_bench::GeneratedSlips slips = slip_bench::generateSlips(benchFolder(items), items);
    return {slips.doneSlip, slips.newSlip, slips.cleanedSlip};
}

std::int64_t bytesOf(const SlipPaths& paths) {
    return static_cast<std::int64_t>(std::filesystem::file_size(paths.doneSlip) +
                                     std::filesystem::file_size(paths.newSlip));
}

void wholePass(benchmark::State& state) {
    const SlipPaths paths = pathsFor(static_cast<std::size_t>(state.range(0)));
    // One untimed pass first, so that every size is measured with the files in the page cache
    // and the process's memory mapped; bench/compare_with_cat.sh measures a first run.
    cleanPackingSlip(paths, [](std::u16string_view) {});
    std::size_t printed = 0;
    for (auto _ : state) {
        cleanPackingSlip(paths, [&](std::u16string_view) { ++printed; });
    }
    state.SetBytesProcessed(state.iterations() * bytesOf(paths));
    state.counters["console_lines"] = static_cast<double>(printed / state.iterations());
}
BENCHMARK(wholePass)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The pass as a plain sequence of steps: every entry scans every line from the end and removes
// lines one at a time from a vector. The same library primitives, only the algorithm differs.
void literalPass(benchmark::State& state) {
    const SlipPaths paths = pathsFor(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        SlipLines done = readSlipLines(paths.doneSlip);
        std::vector<std::u16string_view> entries;
        for (std::u16string_view line : done) {
            if (isMarkedLine(line)) {
                entries.push_back(itemFieldOf(line));
            }
        }
        SlipLines fresh = readSlipLines(paths.newSlip);
        std::vector<std::u16string_view> working(fresh.begin(), fresh.end());
        std::size_t notFound = 0;
        for (std::u16string_view entry : entries) {
            int removed = 0;
            for (long position = static_cast<long>(working.size()) - 1; position >= 0;) {
                std::u16string_view line = working[static_cast<std::size_t>(position)];
                if (isMarkedLine(line) && itemFieldOf(line) == entry) {
                    auto first = working.begin() + (position - 1);
                    for (int k = 0; k < 3; ++k) {
                        first = working.erase(first);
                    }
                    ++removed;
                    position -= 3;
                } else {
                    --position;
                }
            }
            notFound += removed == 0 ? 1 : 0;
        }
        writeSlipLines(paths.cleanedSlip, working);
        benchmark::DoNotOptimize(notFound);
    }
    state.SetBytesProcessed(state.iterations() * bytesOf(paths));
}
BENCHMARK(literalPass)->Arg(10000)->Unit(benchmark::kMillisecond);

// Slips no exporter should make: the pass must stay linear on them, or end with a clear error.
void hostilePass(benchmark::State& state) {
    const auto kind = static_cast<slip_bench::HostileKind>(state.range(0));
    const auto megabytes = static_cast<std::size_t>(state.range(1));
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("slip-bench-" + std::string(slip_bench::nameOf(kind)) + "-" + std::to_string(megabytes));
    const slip_bench::GeneratedSlips slips =
        slip_bench::generateHostileSlips(folder, kind, megabytes);
    const SlipPaths paths{slips.doneSlip, slips.newSlip, slips.cleanedSlip};
    std::size_t failures = 0;
    for (auto _ : state) {
        try {
            cleanPackingSlip(paths, [](std::u16string_view) {});
        } catch (const SlipRangeError&) {
            ++failures; // a clear error is an acceptable end for such a slip
        }
    }
    state.SetLabel(slip_bench::nameOf(kind));
    state.SetBytesProcessed(state.iterations() * bytesOf(paths));
    state.counters["failed"] = static_cast<double>(failures) / state.iterations();
}
BENCHMARK(hostilePass)
    ->ArgsProduct({{0, 1, 2, 3}, {8, 64}})
    ->ArgNames({"kind", "MB"})
    ->Unit(benchmark::kMillisecond);

void decodeSlip(benchmark::State& state) {
    const std::string bytes = slip_bench::newSlipBytes(static_cast<std::size_t>(state.range(0)));
    std::size_t lineCount = 0;
    for (auto _ : state) {
        SlipLines slip = decodeSlipLines(std::as_bytes(std::span(bytes)));
        lineCount = slip.size();
        benchmark::DoNotOptimize(lineCount);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(lineCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(decodeSlip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Decoding as the pass reads: in pieces, line by line, into a visitor that only counts.
std::string utf8SlipBytes(std::size_t itemCount) {
    const std::string utf16 = slip_bench::newSlipBytes(itemCount);
    const SlipLines lines = decodeSlipLines(std::as_bytes(std::span(utf16)));
    std::string bytes = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bytes += (i == 0 ? "" : "\n") + toUtf8(lines[i]);
    }
    return bytes;
}

// Arguments: items, and 0 for UTF-16 (big-endian), 1 for UTF-8.
void decodeStream(benchmark::State& state) {
    const auto items = static_cast<std::size_t>(state.range(0));
    const std::string bytes =
        state.range(1) == 0 ? slip_bench::newSlipBytes(items) : utf8SlipBytes(items);
    struct LineCounter : LineVisitor {
        void lineText(const char16_t*, std::size_t count) override { units += count; }
        void lineEnd() override { ++lines; }
        std::size_t units = 0;
        std::size_t lines = 0;
    } counter;
    MemoryByteSource source(bytes);
    const DetectedEncoding encoding = detectStreamEncoding(source);
    for (auto _ : state) {
        decodeSlipStream(source, encoding, counter);
    }
    benchmark::DoNotOptimize(counter.units);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(counter.lines), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(1) == 0 ? "UTF-16" : "UTF-8");
}
BENCHMARK(decodeStream)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// The same slips saved as UTF-8 (with the mark), as most editors save them today.
void decodeUtf8Slip(benchmark::State& state) {
    const std::string bytes = utf8SlipBytes(static_cast<std::size_t>(state.range(0)));
    const SlipLines lines = decodeSlipLines(std::as_bytes(std::span(bytes)));
    for (auto _ : state) {
        SlipLines slip = decodeSlipLines(std::as_bytes(std::span(bytes)));
        benchmark::DoNotOptimize(slip.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["lines_per_second"] = benchmark::Counter(
        static_cast<double>(lines.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(decodeUtf8Slip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void encodeSlip(benchmark::State& state) {
    const std::string bytes = slip_bench::newSlipBytes(static_cast<std::size_t>(state.range(0)));
    SlipLines slip = decodeSlipLines(std::as_bytes(std::span(bytes)));
    for (auto _ : state) {
        std::size_t total = 0;
        encodeSlipLines(slip, [&](const std::uint8_t* data, std::size_t count) {
            benchmark::DoNotOptimize(data);
            total += count;
        });
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(encodeSlip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

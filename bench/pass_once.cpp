// Runs one removal pass in the current folder (assets/...) and reports its time and peak memory,
// for comparing against plain file copies from the shell. With --progress the pass reports its
// progress to a listener, as the window's and the command line's do.
#include "slip_cleaning/slip_cleaning.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char** argv) {
    using namespace slip_cleaning;
    const bool withProgress = argc > 1 && std::strcmp(argv[1], "--progress") == 0;
    std::atomic<int> lastPerMille{0};
    PassControl control([&](const PassProgress& progress) { lastPerMille = progress.perMille; });
    std::size_t notFound = 0;
    auto start = std::chrono::steady_clock::now();
    cleanPackingSlip(
        SlipPaths{},
        [&](std::u16string_view line) { notFound += line.starts_with(notFoundPrefix) ? 1 : 0; },
        withProgress ? &control : nullptr);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in kibibytes, macOS in bytes.
#if defined(__APPLE__)
    const long peakBytes = usage.ru_maxrss;
#else
    const long peakBytes = usage.ru_maxrss * 1024L;
#endif
    std::printf("pass_seconds %.3f\npeak_rss_bytes %ld\nnot_found %zu\n", took.count(), peakBytes,
                notFound);
    if (withProgress) {
        std::printf("progress_per_mille %d\n", lastPerMille.load());
    }
}

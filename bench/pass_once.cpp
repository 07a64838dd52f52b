// Runs one removal pass in the current folder (assets/...) and reports its time and peak memory,
// for comparing against plain file copies from the shell.
#include "slip_cleaning/removal_pass.hpp"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

int main() {
    using namespace slip_cleaning;
    std::size_t notFound = 0;
    auto start = std::chrono::steady_clock::now();
    cleanPackingSlip(SlipPaths{}, [&](std::u16string_view line) {
        notFound += line.starts_with(notFoundPrefix) ? 1 : 0;
    });
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("pass_seconds %.3f\npeak_rss_bytes %ld\nnot_found %zu\n", took.count(),
                usage.ru_maxrss * 1024L, notFound);
}

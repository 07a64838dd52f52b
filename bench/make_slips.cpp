// Writes generated done and new slips into FOLDER/assets: realistic ones for N items, hostile
// ones of about MB megabytes, or a done slip of ENTRIES distinct short entries.
#include "slip_generator.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using slip_bench::HostileKind;
    if (argc == 3) {
        slip_bench::generateSlips(argv[2], std::stoul(argv[1]));
        return 0;
    }
    if (argc == 4 && argv[1] == std::string("distinct-entries")) {
        slip_bench::generateDistinctEntries(argv[3], std::stoul(argv[2]));
        return 0;
    }
    if (argc == 4) {
        for (HostileKind kind : {HostileKind::oneLongLine, HostileKind::emptyLines,
                                 HostileKind::onlyMarkedLines, HostileKind::manyBars}) {
            if (argv[1] == std::string(slip_bench::nameOf(kind))) {
                slip_bench::generateHostileSlips(argv[3], kind, std::stoul(argv[2]));
                return 0;
            }
        }
    }
    std::fprintf(stderr, "usage: make_slips ITEMS FOLDER\n"
                         "       make_slips one-long-line|empty-lines|only-marked-lines|many-bars "
                         "MB FOLDER\n"
                         "       make_slips distinct-entries ENTRIES FOLDER\n");
    return 2;
}

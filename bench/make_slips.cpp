// Writes generated done and new slips for N items into FOLDER/assets.
#include "slip_generator.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_slips ITEMS FOLDER\n");
        return 2;
    }
    slip_bench::generateSlips(argv[2], std::stoul(argv[1]));
}

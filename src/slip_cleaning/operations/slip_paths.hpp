// The three files of a pass, and the fixed names a press uses in assets/.
#pragma once

#include <filesystem>

namespace slip_cleaning {

inline constexpr const char* doneSlipPath = "assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt";
inline constexpr const char* newSlipPath = "assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt";
inline constexpr const char* cleanedSlipPath = "assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt";

// The slips a pass reads and the cleaned slip it writes; by default the fixed names.
struct SlipPaths {
    std::filesystem::path doneSlip = doneSlipPath;
    std::filesystem::path newSlip = newSlipPath;
    std::filesystem::path cleanedSlip = cleanedSlipPath;
};

} // namespace slip_cleaning

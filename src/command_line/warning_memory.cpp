// What the last scheduled run over a folder warned of.
#include "warning_memory.hpp"

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace slip_command_line {

namespace {

// A warning's key: FNV-1a of its text and its files' states, as 16 hex digits. Only those
// who may write the folder can read the lock file, and the key gives neither away.
std::string keyOf(std::string_view message, std::initializer_list<std::filesystem::path> files) {
    std::string text(message);
    for (const std::filesystem::path& file : files) {
        text += '\n' + file.string() + ' ' + slip_cleaning::fileStateText(file);
    }
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

constexpr std::string_view heading = "slip-clean warnings given\n";

} // namespace

WarningMemory::WarningMemory(const slip_cleaning::FolderNotes* notes) : notes_(notes) {
    if (notes_ == nullptr) {
        return;
    }
    const std::string kept = notes_->read();
    if (!std::string_view(kept).starts_with(heading)) {
        return; // nothing kept yet, or by another program
    }
    std::istringstream lines(kept.substr(heading.size()));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() == 16) {
            before_.insert(line);
        }
    }
}

bool WarningMemory::firstTime(std::string_view message,
                              std::initializer_list<std::filesystem::path> files) {
    std::string key = keyOf(message, files);
    const bool given = before_.contains(key);
    now_.insert(std::move(key));
    return !given;
}

void WarningMemory::keep() const {
    if (notes_ == nullptr) {
        return;
    }
    std::string notes(heading);
    for (const std::string& key : now_) {
        if (notes.size() + key.size() + 1 > slip_cleaning::FolderNotes::limit) {
            break;
        }
        notes += key + '\n';
    }
    notes_->keep(notes);
}

} // namespace slip_command_line

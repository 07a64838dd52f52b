// What the last scheduled run over a folder warned of, so that a run every five minutes does
// not mail the same warning 288 times a day: it is repeated once the files it names change.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace slip_command_line {

class WarningMemory {
  public:
    // Remembers in the notes of the folder a run holds the lock of (nothing where it holds
    // none, so that every warning is given).
    explicit WarningMemory(const slip_cleaning::FolderNotes* notes);

    // Whether to give the warning `message` about `files` now: not where the last run gave it
    // about these very files (the same identity, size and times), none of them changed.
    // Either way, this run remembers it for the next.
    bool firstTime(std::string_view message, std::initializer_list<std::filesystem::path> files);

    // Leaves this run's warnings for the next run: a warning not given again (its cause gone)
    // is forgotten, so that it is given again should the cause come back.
    void keep() const;

  private:
    const slip_cleaning::FolderNotes* notes_;
    std::set<std::string> before_;
    std::set<std::string> now_;
};

} // namespace slip_command_line

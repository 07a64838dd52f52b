// How file failures are reported.
#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/platform/system_facts.hpp"

namespace slip_cleaning {

namespace {

class FileProblemCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "slip file"; }
    // The switch has no default, so a compiler can warn when a new FileProblem has no text here. A
    // number outside the enumeration, such as 0, falls through to the last return.
    std::string message(int problem) const override {
        switch (static_cast<FileProblem>(problem)) {
        case FileProblem::notRegularFile:
            return "not a regular file";
        case FileProblem::isAnInputSlip:
            return "that is an input slip, and input slips are never written";
        case FileProblem::changedWhileReading:
            return "the file changed while it was being read; run again once it is saved";
        case FileProblem::notText:
            return "neither UTF-16 nor UTF-8 text; save it as UTF-8 or as Unicode (UTF-16)";
        case FileProblem::untrustedLink:
            return "a link that someone else may have put there is not followed; give the file's "
                   "real path instead";
        case FileProblem::namedLikeASlip:
            return "a file named '<name>_GEDAAN.txt' or '<name>_NIEUW.txt' is a slip, and slips "
                   "are never written; name the cleaned slip otherwise";
        case FileProblem::processFile:
            return "that is a process's open file, not a file by name, and the file it stands "
                   "for can't be checked; name the file itself";
        case FileProblem::carriageReturnsAlone:
            return "its lines end in a carriage return alone, as classic Mac OS saved text; save "
                   "it with Windows (CR LF) or Unix (LF) line ends";
        case FileProblem::nothingToUndo:
            return "nothing to undo";
        case FileProblem::nameChangedWhileWriting:
            return "its name was changed to lead elsewhere while the slip was written; run again";
        }
        return "unknown problem";
    }
};

} // namespace

// Error codes compare their categories by address, so there must be one object for the whole
// program. It is made at the first call.
const std::error_category& fileProblemCategory() {
    static const FileProblemCategory category;
    return category;
}

// Together with is_error_code_enum in the header, this lets a FileProblem convert to
// std::error_code by itself; raiseFileProblem relies on that when it passes `problem` to
// FileError.
std::error_code make_error_code(FileProblem problem) {
    return {static_cast<int>(problem), fileProblemCategory()};
}

void raiseFileError(int error, const std::string& what, const std::filesystem::path& path,
                    const std::string& detail) {
    // std::system_error adds ": " and the reason to this text: "write file" and a.txt with ENOSPC
    // give "cannot write file 'a.txt': No space left on device". `detail` lands right after the
    // closing quote, so it has to bring its own leading space.
    throw FileError(std::error_code(error, systemErrors()),
                    "cannot " + what + " '" + path.string() + "'" + detail, path);
}

void raiseFileProblem(FileProblem problem, const std::string& what,
                      const std::filesystem::path& path, const std::string& detail) {
    throw FileError(problem, "cannot " + what + " '" + path.string() + "'" + detail, path);
}

} // namespace slip_cleaning

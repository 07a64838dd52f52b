// How file failures are reported: std::system_error with a message that names the file, and
// the failures that the operating system has no error number for.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace slip_cleaning {

enum class FileProblem {
    notRegularFile = 1,      // a FIFO, device, socket where a slip file should be
    isAnInputSlip,           // the cleaned slip's name leads to one of the slips the pass reads
    changedWhileReading,     // the file's content differed between two reads
    notText,                 // neither UTF-16 nor valid UTF-8
    untrustedLink,           // a symbolic link that someone else may have planted
    nameChangedWhileWriting, // the cleaned slip's name led elsewhere by the time it was written
    namedLikeASlip,          // the cleaned slip's name is one the pairing rule reads as a slip
    nothingToUndo,           // no earlier cleaned slip to put back, or not safely
    processFile,             // the name leads through a process's open file (/dev/stdout)
    carriageReturnsAlone,    // a slip's lines end in a carriage return without a line feed
};
const std::error_category& fileProblemCategory();
std::error_code make_error_code(FileProblem problem);

// A failure of one file: std::system_error that also says which file (its name as messages
// show it), so that a caller can tell a slip's failure from the cleaned slip's.
class FileError : public std::system_error {
  public:
    FileError(std::error_code code, const std::string& message, std::filesystem::path file)
        : std::system_error(code, message), file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

// Raises FileError "cannot <what> '<path>'<detail>: <the reason>".
[[noreturn]] void raiseFileError(int error, const std::string& what,
                                 const std::filesystem::path& path, const std::string& detail = {});
[[noreturn]] void raiseFileProblem(FileProblem problem, const std::string& what,
                                   const std::filesystem::path& path,
                                   const std::string& detail = {});

// The file was replaced, but the folder that records the replacement could not be flushed to
// the storage device. Unlike every other write error, the new content is in place.
class ReplacedWithoutFolderSync : public std::system_error {
  public:
    using std::system_error::system_error;
};

} // namespace slip_cleaning

template <> struct std::is_error_code_enum<slip_cleaning::FileProblem> : std::true_type {};

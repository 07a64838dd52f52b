// What a front end asks of the system it runs on, answered by the platform.
#include "slip_cleaning/operations/program_environment.hpp"

#include "slip_cleaning/platform/system_facts.hpp"

namespace slip_cleaning::environment {

// Passes each call on unchanged and keeps no state; the slip_cleaning:: qualifier is needed, since
// a bare name would find the wrapper itself and recurse without end.
std::string errorText(int error) {
    return slip_cleaning::errorText(error);
}

// Text still in the stream's buffer comes out after these bytes unless the caller flushes first;
// after a short count, the caller must send the rest.
std::ptrdiff_t writeToStream(std::FILE* stream, const void* bytes, std::size_t count) {
    return slip_cleaning::writeToStream(stream, bytes, count);
}

bool isTerminal(std::FILE* stream) {
    return slip_cleaning::isTerminal(stream);
}

std::tm localTime(std::time_t moment) {
    return slip_cleaning::localTime(moment);
}

void stopOnSignals(void (*stop)(int signal)) {
    slip_cleaning::stopOnSignals(stop);
}

void standardStreamsAsBytes() {
    slip_cleaning::standardStreamsAsBytes();
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return slip_cleaning::commandLineArguments(argc, argv);
}

} // namespace slip_cleaning::environment

// The system calls of the durable write, replaceable by tests.
#include "system_calls.hpp"

#include <sys/file.h>

namespace slip_cleaning {

SystemCalls& systemCalls() {
    static SystemCalls calls{::flock};
    return calls;
}

} // namespace slip_cleaning

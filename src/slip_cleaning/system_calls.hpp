// The system calls of the durable write whose failures tests must be able to bring about,
// called through this table. The program itself never changes it.
#pragma once

namespace slip_cleaning {

struct SystemCalls {
    int (*flock)(int fd, int operation);
};

// The table in use: the system's own calls unless a test put others in.
SystemCalls& systemCalls();

} // namespace slip_cleaning

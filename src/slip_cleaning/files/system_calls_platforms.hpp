// How each platform's file fills the system-call table: from the POSIX calls that every
// platform shares, with its own ways where it has them. Only the platform files include this.
#pragma once

#include "slip_cleaning/files/system_calls.hpp"

namespace slip_cleaning {

// Every member as plain POSIX makes it: no unnamed files, no descriptor links, no extended
// attributes or access lists, no process start times, a flush with fsync.
SystemCalls posixSystemCalls();

// `calls` with the ways that only some platforms have taken out (unnamed temporary files,
// descriptor links, lookup-only and link-itself opens, background data flushes, cache advice,
// process start times and boot identities), so that the paths every other platform takes can
// be run and tested on this one. Extended attributes and access lists stay.
SystemCalls withPosixWaysOnly(SystemCalls calls);

} // namespace slip_cleaning

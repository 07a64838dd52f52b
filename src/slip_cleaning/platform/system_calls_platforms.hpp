// How each platform's file fills the system-call table: from the POSIX calls that every
// platform shares, with its own ways where it has them. Only the platform files include this.
#pragma once

#include "slip_cleaning/platform/system_calls.hpp"

struct stat;

namespace slip_cleaning {

// The system's forms of the table's words: the folder argument of an *at call, the open(2)
// flags of a way to open (always close-on-exec and no controlling terminal; lookupOnly and
// locked are each platform's own), and a status.
int systemFolder(int folder);
int systemOpenFlags(OpenWay way);
FileStatus fileStatusOf(const struct stat& info);

// Every member as plain POSIX makes it: no unnamed files, no descriptor links, no extended
// attributes or access lists, no process start times, a flush with fsync.
SystemCalls posixSystemCalls();

// `calls` with the ways that only some platforms have taken out (unnamed temporary files,
// descriptor links, lookup-only and link-itself opens, background data flushes, cache advice,
// process start times and boot identities), so that the paths every other platform takes can
// be run and tested on this one. Extended attributes and access lists stay.
SystemCalls withPosixWaysOnly(SystemCalls calls);

} // namespace slip_cleaning

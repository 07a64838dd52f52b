#!/usr/bin/python3
"""Checks that the core's folders follow the road of a pass: a file includes core headers of its
own folder and of the folders before it, never of one after it; that no system's own header is
included above the platform folder (outside tests, which may set files up the system's way); and
that the window, the command line and the examples include the core's public header alone, which
brings in no platform header. Tests follow the core's floors too; the
programs' tests may reach into the core (to hand the pass other system calls, say).

Usage: check_include_floors.py SOURCE_DIR (the folder that holds slip_cleaning/)
"""
import pathlib
import re
import sys

floors = ["platform", "memory", "text", "reading", "lookup", "plan", "writing", "files", "pass",
          "operations", "press", ""]
source = pathlib.Path(sys.argv[1])
include = re.compile(r'^#include "slip_cleaning/(?:([a-z]+)/)?([a-z_]+\.hpp)"', re.M)
system_header = re.compile(
    r'^#include <((?:sys|arpa|netinet|mach|linux)/[a-z_/]+\.h|unistd\.h|fcntl\.h|pwd\.h|grp\.h|'
    r'dirent\.h|x?locale\.h|libproc\.h|windows\.h|io\.h|direct\.h|endian\.h)>', re.M)
faults = []


def is_test(path):
    return path.stem.endswith("_test") or "_test_" in path.stem


def floor_of(folder):
    return floors.index(folder or "")


for path in sorted((source / "slip_cleaning").rglob("*.[ch]pp")):
    relative = path.relative_to(source / "slip_cleaning")
    own = relative.parts[0] if len(relative.parts) > 1 else ""
    if own not in floors:
        faults.append(f"{path}: in a folder that is not on the road of a pass")
        continue
    for folder, header in include.findall(path.read_text()):
        if floor_of(folder) > floor_of(own):
            faults.append(f"{path}: includes {folder or '(the pass)'}/{header}, a later stage")
    if own != "platform" and not is_test(path):
        for header in system_header.findall(path.read_text()):
            faults.append(f"{path}: includes <{header}>, which only the platform's files may")

for program in ("window", "command_line"):
    for path in sorted((source / program).rglob("*.[ch]pp")):
        if is_test(path):
            continue
        for folder, header in include.findall(path.read_text()):
            if folder or header != "slip_cleaning.hpp":
                faults.append(f"{path}: includes slip_cleaning/{folder + '/' if folder else ''}"
                              f"{header}, not the public header")

# The public header shows operations and their types, none of the platform's machinery: no
# header it brings in, however deep, is the platform's.
def headers_under(header, seen):
    for folder, name in include.findall((source / "slip_cleaning" / header).read_text()):
        found = f"{folder}/{name}" if folder else name
        if found not in seen:
            seen.add(found)
            headers_under(found, seen)
    return seen


for header in sorted(headers_under("slip_cleaning.hpp", set())):
    if header.startswith("platform/"):
        faults.append(f"the public header brings in {header}, a platform header")

# A front end of the examples shows what the public header alone is enough for.
for path in sorted((source.parent / "examples").glob("*.cpp")):
    for folder, header in include.findall(path.read_text()):
        if folder or header != "slip_cleaning.hpp":
            faults.append(f"{path}: includes slip_cleaning/{folder + '/' if folder else ''}"
                          f"{header}, not the public header")

for fault in faults:
    print(fault, file=sys.stderr)
print(f"include floors: {len(faults)} faults")
sys.exit(1 if faults else 0)

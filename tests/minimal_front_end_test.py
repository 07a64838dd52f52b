#!/usr/bin/python3
"""Runs the minimal front end (examples/minimal_front_end.cpp) on a folder of its own: a press
that cleans the example pair, then one with a done slip that names no items, undone.

Usage: minimal_front_end_test.py PROGRAM ASSETS_DIR EXPECTED_CLEANED_FILE
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

program, assets, expected_file = sys.argv[1:4]
pair = "Quorel EDI Week 42 2021-EDI-Pakbon"
expected = pathlib.Path(expected_file).read_bytes()
faults = []


def run(folder, answers):
    done = subprocess.run([program, str(folder)], input=answers, capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout


def expect(condition, what, output):
    if not condition:
        faults.append(f"{what}; the program printed:\n{output}")


with tempfile.TemporaryDirectory() as temporary:
    folder = pathlib.Path(temporary) / "Week 42"
    folder.mkdir()
    for slip in pathlib.Path(assets).glob(pair + "_*.txt"):
        shutil.copy(slip, folder / slip.name)
    cleaned = folder / (pair + ".txt")

    status, output = run(folder, "")
    expect(status == 0, f"the first press ended with {status}", output)
    expect(f"  * {pair} (not cleaned yet)" in output, "the pair is not listed as chosen", output)
    expect("Not found: 8712345000998\nReady...\n" in output, "the pass's lines are missing",
           output)
    expect("Removed 3 item groups, 1 not found: written to " in output,
           "the report is not what the pass did", output)
    expect("Undo this press?" not in output, "undo offered with nothing kept", output)
    expect(cleaned.read_bytes() == expected, "the cleaned slip is not the expected one", output)

    # A done slip that names no items: the cleaned slip is the new slip; undo brings the first
    # cleaned slip back (where the file system keeps versions).
    (folder / (pair + "_GEDAAN.txt")).write_bytes(b"\xfe\xff\x00x")
    status, output = run(folder, "y\n")
    expect(status == 0, f"the second press ended with {status}", output)
    expect("Warning: the done slip names no items" in output, "nothing removed is not said",
           output)
    if "can't" in output or "no earlier version" in output:
        print("the file system keeps no earlier versions here: undo not tried")
    else:
        expect("Undone: " in output, "the press was not undone", output)
        expect(cleaned.read_bytes() == expected, "undo did not bring the first slip back",
               output)

for fault in faults:
    print(fault, file=sys.stderr)
print(f"minimal front end: {len(faults)} faults")
sys.exit(1 if faults else 0)

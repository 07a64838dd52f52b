#!/usr/bin/env python3
"""Runs the real slip-clean --json in the situations that give every kind of record, and checks
each line against the schema that the package ships: the first record is "run", the last "end"
with the exit status, every record kind of the schema occurs, and a name's base64 bytes give
back the very file name on disk.

Usage: check_report_schema.py SLIP_CLEAN SCHEMA EXAMPLE_ASSETS
"""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    # scripts/install-deps.sh installs it with Debian's packages; Homebrew has no formula for
    # the module alone.
    if sys.platform == "darwin":
        print("SKIP: python3's jsonschema module is not installed")
        sys.exit(77)
    raise

slip_clean, schema_path, assets = (os.path.abspath(a) for a in sys.argv[1:4])
with open(schema_path, encoding="utf-8") as schema_file:
    schema = json.load(schema_file)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []
kinds_seen = set()
base64_seen = False


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def run(folder, *arguments, report=None):
    """Runs slip-clean in `folder` and checks its JSON lines; returns them and the status."""
    global base64_seen
    done = subprocess.run([slip_clean, *arguments], cwd=folder, capture_output=True)
    shown = " ".join(os.fsdecode(a) for a in arguments)
    text = done.stdout if report is None else open(os.path.join(folder, report), "rb").read()
    lines = text.decode("utf-8").splitlines()
    records = []
    for line in lines:
        try:
            record = json.loads(line)
        except json.JSONDecodeError as error:
            fail(f"{shown}: not JSON: {line!r}: {error}")
            continue
        for error in validator.iter_errors(record):
            fail(f"{shown}: {line}: {error.message}")
        kinds_seen.add(record.get("type"))
        for field, value in record.items():
            if field.endswith("Base64"):
                base64_seen = True
                name = base64.b64decode(value)
                # Paths are full; the pair's name is a name within the folder.
                if not name.startswith(b"/"):
                    name = os.path.join(os.fsencode(folder), name)
                if not any(os.path.exists(n) for n in (name, name + b"_NIEUW.txt")):
                    fail(f"{shown}: {field} gives no file: {name!r}")
    if not records and not lines:
        fail(f"{shown}: no JSON lines (status {done.returncode}): {done.stderr!r}")
        return [], done.returncode
    records = [json.loads(line) for line in lines]
    if records[0].get("type") != "run":
        fail(f"{shown}: the first record is no run record: {lines[0]}")
    if records[-1] != {"type": "end", "status": done.returncode}:
        fail(f"{shown}: the last record is not the end with status {done.returncode}: {lines[-1]}")
    return records, done.returncode


with tempfile.TemporaryDirectory() as work:
    shutil.copytree(assets, os.path.join(work, "assets"))
    done_slip = sorted(f for f in os.listdir(assets) if f.endswith("_GEDAAN.txt"))[0]
    new_slip = sorted(f for f in os.listdir(assets) if f.endswith("_NIEUW.txt"))[0]

    # One pair: entries not found, the pass, and a dry run; then a skip and an undo.
    run(work, "--json")
    run(work, "--json", "--dry-run")
    records, _ = run(work, "--json", "--skip-cleaned")
    if not any(r.get("outcome") == "skipped" for r in records):
        fail("--skip-cleaned after a pass gave no skipped pass record")
    run(work, "--json")
    run(work, "--json", "--undo")
    # The cleaned slip on standard output, the JSON in a file of its own.
    out_run = subprocess.run([slip_clean, "--json", "--out", "-", "--report", "report.jsonl"],
                             cwd=work, capture_output=True)
    if out_run.returncode != 0 or not out_run.stdout:
        fail(f"--out - --report: status {out_run.returncode}, {len(out_run.stdout)} bytes")
    run(work, "--json", "--out", "-", "--report", "report.jsonl", report="report.jsonl")
    # A folder that isn't there, and a command line that can't be followed.
    run(work, "--json", "-C", "missing")
    records, status = run(work, "--json", "--bogus")
    if status != 2 or records[1:2] != [{"type": "error", "status": 2,
                                         "error": "unknown option '--bogus'"}]:
        fail(f"a usage error gave status {status} and {records}")

    # A drop folder with a pair whose names are not UTF-8, a copy, a slip without its other
    # half, and a pair that would write another pair's slip.
    drop = os.path.join(work, "drop")
    os.mkdir(drop)
    for prefix in (b"Week \xff", b"A"):
        shutil.copy(os.path.join(assets, done_slip),
                    os.path.join(os.fsencode(drop), prefix + b"_GEDAAN.txt"))
        shutil.copy(os.path.join(assets, new_slip),
                    os.path.join(os.fsencode(drop), prefix + b"_NIEUW.txt"))
    # An older copy of A's new slip: warned about, and A is cleaned (a newer one refuses A).
    copy = os.path.join(drop, "A_NIEUW (1).txt")
    shutil.copy(os.path.join(assets, new_slip), copy)
    saved = os.stat(os.path.join(drop, "A_NIEUW.txt")).st_mtime
    os.utime(copy, (saved - 60, saved - 60))
    shutil.copy(os.path.join(assets, done_slip), os.path.join(drop, "Lone_GEDAAN.txt"))
    shutil.copy(os.path.join(assets, done_slip), os.path.join(drop, "A_GEDAAN_GEDAAN.txt"))
    shutil.copy(os.path.join(assets, new_slip), os.path.join(drop, "A_GEDAAN_NIEUW.txt"))
    records, _ = run(work, "--json", "--all", "drop", "--min-age", "0")
    passes = [r for r in records if r["type"] == "pass"]
    if len(passes) != 3:
        fail(f"--all over three pairs gave {len(passes)} pass records")
    if sum(r["type"] == "notFound" for r in records) != 2:
        fail("--all did not give the entries not found of both pairs that were cleaned")
    run(work, "--json", "--all", "drop", "--quiet", "--min-age", "0")
    # Slips that changed less than the minimum age ago may still be arriving.
    records, _ = run(work, "--json", "--all", "drop", "--min-age", "3600")
    if not any(r.get("outcome") == "waiting" for r in records):
        fail("--min-age 3600 over slips copied just now gave no waiting pass record")

    # Cleaned pairs moved into an archive beside the folder (names a pass record gives are
    # gone from the folder then: a folder of their own).
    for folder in ("week", "archive"):
        os.mkdir(os.path.join(work, folder))
    shutil.copy(os.path.join(assets, done_slip), os.path.join(work, "week", "B_GEDAAN.txt"))
    shutil.copy(os.path.join(assets, new_slip), os.path.join(work, "week", "B_NIEUW.txt"))
    records, _ = run(work, "--json", "--all", "week", "--min-age", "0", "--archive", "archive",
                     "--archive-cleaned")
    if not any(r["type"] == "archived" and "newSlip" in r for r in records):
        fail("--archive gave no archived record")

    # Another run holds the folder: a bounded wait, then busy.
    with open(os.path.join(work, "assets", ".slip-clean.lock"), "a+") as held:
        fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        records, status = run(work, "--json", "--wait", "0.2")
        if status != 7 or not any(r["type"] == "wait" for r in records):
            fail(f"a held folder gave status {status} and no wait record")

    # A folder without pairs, with and without --strict.
    os.mkdir(os.path.join(work, "empty"))
    run(work, "--json", "--all", "empty")
    run(work, "--json", "--all", "empty", "--strict")

kinds = {one["$ref"].rsplit("/", 1)[1] for one in schema["oneOf"]}
if kinds_seen != kinds:
    fail(f"record kinds seen {sorted(kinds_seen)}, the schema's {sorted(kinds)}")
if not base64_seen:
    fail("no name's bytes were given in base64")
if failures:
    sys.exit(1)
print(f"every record valid; kinds seen: {', '.join(sorted(kinds_seen))}")

#!/usr/bin/python3
"""Runs slip-clean for Linux and slip-clean.exe for Windows (under Wine) on the same slips and
checks that they write the same cleaned slips, byte for byte, and print the same console lines
and the same JSON report (paths aside, which each system spells its own way) with the same exit
status.

The slips: the example pair, and random pairs of the pass's own kinds of lines (marked lines
whose items come from a small pool, so that many are found; groups next to each other; UTF-16
either way and UTF-8, with and without marks, CR LF and LF; a few that are no text at all), in a
folder whose name holds spaces and Dutch letters, and with such names themselves.

Usage: compare_with_linux.py LINUX_SLIP_CLEAN WINDOWS_SLIP_CLEAN_EXE EXAMPLES_DIR [PAIRS]
"""
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

linux_program, windows_program = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
examples = pathlib.Path(sys.argv[3])
pair_count = int(sys.argv[4]) if len(sys.argv) > 4 else 150
wine = shutil.which("wine64") or "/usr/lib/wine/wine64"

MARK = "\u25a1"
ITEMS = ["8710000000%03d" % k for k in range(40)]


def random_line(rng):
    kind = rng.random()
    if kind < 0.45:
        return MARK + "|1|Artikel %s|4|%s|" % (rng.choice("aeëïö"), rng.choice(ITEMS))
    if kind < 0.5:
        return MARK + " 1|Omschrijving|3|st| %s |9,00" % rng.choice(ITEMS)
    if kind < 0.55:
        return ""
    return rng.choice(["Regel voor artikel", "Aantal 12 stuks, locatie A-17-3", "Kop",
                       "Café De Drie Fleschjes", "Lot THT 2027", "x" * rng.randint(1, 90)])


def encoded(lines, rng):
    end = rng.choice(["\r\n", "\n"])
    text = end.join(lines) + (end if rng.random() < 0.7 else "")
    form = rng.choice(["utf-16-le", "utf-16-be", "utf-8", "utf-8-sig"])
    if form.startswith("utf-16"):
        return ("\ufeff" + text).encode(form)
    return text.encode(form)


def slip_pair(rng):
    if rng.random() < 0.04:
        return b"\x00\x01\x02PK\x03\x04", encoded(["Kop"], rng)  # no text: refused
    fresh = [random_line(rng) for _ in range(rng.randint(0, 30))]
    done = [MARK + "|1|x|4|%s|" % rng.choice(ITEMS) for _ in range(rng.randint(0, 8))]
    return encoded(done, rng), encoded(fresh, rng)


def run(program, folder, under_wine, *extra):
    command = ([wine, program] if under_wine else [program]) + ["--all", ".", "--min-age", "0"]
    command += list(extra)
    environment = dict(os.environ, WINEDEBUG="-all")
    done = subprocess.run(command, cwd=folder, capture_output=True, env=environment, timeout=600)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode(
        "utf-8", "replace")


def normalised(text, folder, under_wine):
    """The console lines with the folder's path, as each system spells it, made one word."""
    if under_wine:
        spelled = "Z:" + str(folder).replace("/", "\\")
        text = text.replace(spelled + "\\", "<folder>/").replace(spelled, "<folder>")
        text = text.replace("\\", "/")
    else:
        text = text.replace(str(folder) + "/", "<folder>/").replace(str(folder), "<folder>")
    text = text.replace("<folder>/./", "<folder>/")
    return sorted(line for line in text.splitlines() if line)


def report_records(text, folder, under_wine):
    """The JSON report's records, with every path in them as normalised() makes it."""
    def plain(value):
        if isinstance(value, str):
            lines = normalised(value, folder, under_wine)
            return lines[0] if len(lines) == 1 else value
        if isinstance(value, dict):
            return {key: plain(item) for key, item in value.items()}
        if isinstance(value, list):
            return [plain(item) for item in value]
        return value
    return [plain(json.loads(line)) for line in text.splitlines() if line.strip()]


def write_pairs(folder, pairs):
    folder.mkdir(parents=True)
    for name, slips in pairs.items():
        if slips is None:
            for suffix in ("_GEDAAN.txt", "_NIEUW.txt"):
                shutil.copy(examples / (name + suffix), folder / (name + suffix))
            continue
        (folder / (name + "_GEDAAN.txt")).write_bytes(slips[0])
        (folder / (name + "_NIEUW.txt")).write_bytes(slips[1])


def main():
    rng = random.Random(20270103)
    faults = []
    cleaned = records = 0
    with tempfile.TemporaryDirectory() as scratch:
        base = pathlib.Path(scratch)
        pairs = {"Quorel EDI Week 42 2021-EDI-Pakbon": None}
        for k in range(pair_count):
            pairs["Paar %03d café ë" % k] = slip_pair(rng)
        folders = {}
        for side in ("linux", "windows", "linux-json", "windows-json"):
            folders[side] = base / side / "Week 51 – Pakbon Café ë"
            write_pairs(folders[side], pairs)
        linux = run(linux_program, folders["linux"], False)
        windows = run(windows_program, folders["windows"], True)
        if linux[0] != windows[0]:
            faults.append("exit status %d on Linux, %d on Windows" % (linux[0], windows[0]))
        for stream, k in (("standard output", 1), ("standard error", 2)):
            ours = normalised(linux[k], folders["linux"], False)
            theirs = normalised(windows[k], folders["windows"], True)
            for line in sorted(set(ours) ^ set(theirs)):
                side = "Linux only" if line in ours else "Windows only"
                faults.append("%s, %s: %s" % (stream, side, line))
        for name in pairs:
            ours = folders["linux"] / (name + ".txt")
            theirs = folders["windows"] / (name + ".txt")
            if ours.exists() != theirs.exists():
                faults.append("'%s' written on %s only" % (ours.name,
                                                           "Linux" if ours.exists() else "Windows"))
            elif ours.exists():
                cleaned += 1
                if ours.read_bytes() != theirs.read_bytes():
                    faults.append("'%s' differs" % ours.name)
        ours = report_records(run(linux_program, folders["linux-json"], False, "--json")[1],
                              folders["linux-json"], False)
        theirs = report_records(run(windows_program, folders["windows-json"], True, "--json")[1],
                                folders["windows-json"], True)
        if ours != theirs:
            mismatched = [(a, b) for a, b in zip(ours, theirs) if a != b]
            faults.append("the JSON reports differ (%d records and %d; first difference: %s)"
                          % (len(ours), len(theirs), mismatched[:1] or "in length"))
        if not ours:
            faults.append("no JSON report")
        records = len(ours)
        left = sorted(p.name for p in folders["windows"].iterdir() if ".tmp-" in p.name)
        if left:
            faults.append("temporary files left on Windows: %s" % ", ".join(left))
    for fault in faults[:40]:
        print(fault, file=sys.stderr)
    print("Linux and Windows: %d pairs, %d cleaned slips and %d JSON records compared, "
          "%d differences" % (len(pairs), cleaned, records, len(faults)))
    return 1 if faults or cleaned == 0 else 0


sys.exit(main())

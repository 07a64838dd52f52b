#!/usr/bin/python3
"""Listens on the accessibility bus (AT-SPI) for the slip cleaner's announcement of an outcome.

Usage: outcome_announcement.py PID WINDOW EXPECTED_TEXT [KEY]
Once it listens, presses KEY (default Return) in the program's window with xdotool, then waits
up to 20 seconds for an alert of the program, shown or renamed, whose name holds EXPECTED_TEXT.
Exits 0 when it is heard; prints what was heard and exits 1 otherwise.
"""
import subprocess
import sys

import pyatspi
from gi.repository import GLib

pid, window, expected = int(sys.argv[1]), sys.argv[2], sys.argv[3]
key = sys.argv[4] if len(sys.argv) > 4 else "Return"
heard = []
found = False


def on_event(event):
    global found
    source = event.source
    try:
        if source.get_process_id() != pid:
            return
        role, name = source.getRole(), source.name or ""
    except Exception:  # an object that went away meanwhile
        return
    heard.append(f"{event.type} {role} {name!r}")
    if role == pyatspi.ROLE_ALERT and expected in name:
        found = True
        pyatspi.Registry.stop()


pyatspi.Registry.registerEventListener(
    on_event, "object:state-changed:showing", "object:property-change:accessible-name")


def press():
    # No window manager: the window gets the focus directly, and the key goes to it.
    subprocess.run(["xdotool", "windowfocus", window], check=False, timeout=10)
    subprocess.run(["xdotool", "key", key], check=True, timeout=10)
    return False


GLib.timeout_add(500, press)
GLib.timeout_add(20000, lambda: pyatspi.Registry.stop())
pyatspi.Registry.start()
if not found:
    print("no announcement holding %r; heard:\n  %s" % (expected, "\n  ".join(heard) or "nothing"),
          file=sys.stderr)
sys.exit(0 if found else 1)

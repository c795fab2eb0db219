#!/usr/bin/python3
"""Saves the screen each time it changes, until SIGTERM.

Usage: screen-changes.py PREFIX [READY]
Writes PREFIX-01.png, PREFIX-02.png, ... and prints each path as it is saved.
Given READY, the screen it starts on is taken as seen, not saved, and the
file READY is created once it has been grabbed: what changes after that
file exists is saved.
A change is saved once the screen has held still on it for one more grab,
so a page caught half drawn is not kept. One long-lived process grabs many
times a second, where a grabbing command per look would miss short pages
on a loaded machine.
"""
import signal
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

stopping = False


def stop(*_):
    global stopping
    stopping = True


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: screen-changes.py PREFIX [READY]", file=sys.stderr)
        return 2
    prefix = sys.argv[1]
    ready = sys.argv[2] if len(sys.argv) == 3 else None
    signal.signal(signal.SIGTERM, stop)
    root = Gdk.get_default_root_window()
    if root is None:
        print("screen-changes: no display", file=sys.stderr)
        return 1
    width, height = root.get_width(), root.get_height()
    previous = saved = None
    count = 0
    while not stopping:
        shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
        pixels = shot.get_pixels() if shot else None
        if ready and pixels is not None:
            saved = pixels
            open(ready, "w").close()
            ready = None
        elif pixels is not None and pixels == previous and pixels != saved:
            count += 1
            path = "%s-%02d.png" % (prefix, count)
            shot.savev(path, "png", [], [])
            print("demo: " + path, flush=True)
            saved = pixels
        previous = pixels
        time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())

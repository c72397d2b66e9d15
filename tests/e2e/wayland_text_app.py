#!/usr/bin/env python3
"""A Wayland-native GTK text window for the desktop tests: an entry holding TEXT, all of it selected, under the
application id APP_ID when one is given.

Prints FOCUSED when the entry has the keyboard focus and TEXT <content> whenever the content changes.
With NO_AT_BRIDGE=1 in its environment it exposes nothing through accessibility."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    text = sys.argv[1]
    if len(sys.argv) > 2:
        GLib.set_prgname(sys.argv[2])
    window = Gtk.Window(title="lumetra-wayland-text")
    window.set_default_size(600, 80)
    entry = Gtk.Entry()
    entry.set_text(text)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)

    def focused(*_):
        # Selected again after the focus arrives: GTK may move the cursor on focus-in.
        entry.select_region(0, -1)
        GLib.idle_add(lambda: say("FOCUSED") and False)
        return False

    entry.connect("focus-in-event", focused)
    entry.connect("changed", lambda e: say("TEXT " + e.get_text()))
    window.show_all()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A Wayland-native GTK text window for the desktop tests: an entry holding TEXT, all of it selected, under the
application id APP_ID when one is given.

Prints FOCUSED when the entry has the keyboard focus and TEXT <content> whenever the content changes.
With NO_AT_BRIDGE=1 in its environment it exposes nothing through accessibility. With TEXT_WIDGET=label the text
is a selectable label instead: readable through accessibility, but not editable. With COPY_KEY=1 Control+Shift+C
puts the text on the clipboard, as a terminal's copy key does. Every Escape that reaches the window prints
ESCAPE."""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    text = sys.argv[1]
    if len(sys.argv) > 2:
        GLib.set_prgname(sys.argv[2])
    window = Gtk.Window(title="lumetra-wayland-text")
    window.set_default_size(600, 80)
    if os.environ.get("TEXT_WIDGET") == "label":
        entry = Gtk.Label(label=text, selectable=True)
        entry.set_can_focus(True)
    else:
        entry = Gtk.Entry()
        entry.set_text(text)
        entry.connect("changed", lambda e: say("TEXT " + e.get_text()))
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    if os.environ.get("COPY_KEY") == "1":
        def key(_, event):
            control_shift = Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK
            if (event.state & control_shift) == control_shift and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_c:
                Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(text, -1)
                say("COPIED")
                return True
            return False
        window.connect("key-press-event", key)

    def escape(_, event):
        if event.keyval == Gdk.KEY_Escape:
            say("ESCAPE")
        return False

    window.connect("key-press-event", escape)

    def focused(*_):
        # Selected again after the focus arrives: GTK may move the cursor on focus-in. A terminal whose copy key
        # is tried has nothing highlighted.
        GLib.idle_add(lambda: entry.select_region(0, 0 if os.environ.get("COPY_KEY") == "1" else -1) and False)
        GLib.idle_add(lambda: say("FOCUSED") and False)
        return False

    entry.connect("focus-in-event", focused)
    window.show_all()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()

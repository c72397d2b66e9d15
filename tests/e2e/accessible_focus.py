#!/usr/bin/env python3
"""Exits 0 when an application on the accessibility bus has a focused object that holds text, 1 otherwise. A
window's accessible objects are registered a moment after it has the focus; the desktop tests wait for this before
they ask the app to read the selection through accessibility."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def has_focused_text(node, depth=0):
    if node is None or depth > 15:
        return False
    if node.get_state_set().contains(Atspi.StateType.FOCUSED) and "Text" in node.get_interfaces():
        return True
    return any(has_focused_text(node.get_child_at_index(i), depth + 1) for i in range(node.get_child_count()))


def main():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            if has_focused_text(desktop.get_child_at_index(i)):
                return 0
        except gi.repository.GLib.Error:
            continue  # an application that went away while it was read
    return 1


if __name__ == "__main__":
    sys.exit(main())

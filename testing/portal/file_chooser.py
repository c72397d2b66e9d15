#!/usr/bin/env python3
"""A desktop file-chooser portal for tests: org.freedesktop.portal.Desktop with the FileChooser interface on the
session bus it is started on (a private one in tests).

SaveFile and OpenFile answer through their Request object's Response signal, as the portal does: with
--answer URI the user chose that file (code 0), without it the user cancelled (code 1). Each call is recorded
and printed as one JSON line on standard output: {"method", "title", "options"}. Prints "READY" once it owns
its name.
"""
import argparse
import json
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"


class FileChooser(dbus.service.Object):
    def __init__(self, bus, answer):
        super().__init__(bus, PATH)
        self.bus = bus
        self.answer = answer

    def respond(self, method, title, options, sender):
        token = str(options.get("handle_token", "t"))
        request = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        plain = {k: (bool(v) if isinstance(v, dbus.Boolean) else str(v)) for k, v in options.items()}
        print(json.dumps({"method": method, "title": str(title), "options": plain}), flush=True)
        code, results = (0, {"uris": dbus.Array([self.answer], signature="s")}) if self.answer else (1, {})

        def send():
            msg = dbus.lowlevel.SignalMessage(request, REQUEST, "Response")
            msg.append(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"), signature="ua{sv}")
            self.bus.send_message(msg)
            return False

        GLib.timeout_add(20, send)
        return dbus.ObjectPath(request)

    @dbus.service.method(IFACE, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender):
        return self.respond("SaveFile", title, options, sender)

    @dbus.service.method(IFACE, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender):
        return self.respond("OpenFile", title, options, sender)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", default="")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    chooser = FileChooser(bus, args.answer)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    print("READY", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del chooser, name


if __name__ == "__main__":
    sys.exit(main())

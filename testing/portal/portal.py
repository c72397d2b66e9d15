#!/usr/bin/env python3
"""A desktop shortcut portal for tests: org.freedesktop.portal.Desktop with the GlobalShortcuts interface on the
session bus it is started on (a private one in tests).

It answers CreateSession and BindShortcuts through Request objects' Response signals, as the portal does, keeps
what each session bound, and lets the test drive it through dev.lumetra.test.PortalControl at
/dev/lumetra/test/portal:
  Activate(s id) / Deactivate(s id)  the shortcut's Activated / Deactivated signals to the session that bound it
  Bindings() -> s                    JSON: [{"session", "sender", "closed", "shortcuts": [{"id", "description",
                                     "preferred_trigger"}]}], in the order they were bound
  Refuse(u code)                     the Response code for later BindShortcuts calls (0 binds)
Options: --refuse CODE (as Refuse from the start), --version N. Prints "READY" once it owns its name.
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
IFACE = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "dev.lumetra.test.PortalControl"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Portal(dbus.service.Object):
    def __init__(self, bus, version, refuse):
        super().__init__(bus, PATH)
        self.bus = bus
        self.version = version
        self.refuse = refuse
        self.sessions = {}  # path -> {"sender", "closed", "shortcuts"}
        self.bound = []  # session paths in the order they were bound

    def signal(self, path, interface, member, signature, args, destination=None):
        msg = dbus.lowlevel.SignalMessage(path, interface, member)
        if destination:
            msg.set_destination(destination)
        msg.append(signature=signature, *args)
        self.bus.send_message(msg)

    def respond(self, request, code, results):
        # After the method's reply, as the portal does once the user answered.
        GLib.timeout_add(20, lambda: self.signal(request, REQUEST, "Response", "ua{sv}", [dbus.UInt32(code), results]) and False)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == IFACE and name == "version":
            return dbus.UInt32(self.version)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(self.version)} if interface == IFACE else {}

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        request = "%s/request/%s/%s" % (PATH, sender_part(sender), options["handle_token"])
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), options["session_handle_token"])
        self.sessions[session] = {"sender": sender, "closed": False, "shortcuts": []}
        self.respond(request, 0, {"session_handle": dbus.String(session)})
        return dbus.ObjectPath(request)

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        request = "%s/request/%s/%s" % (PATH, sender_part(sender), options["handle_token"])
        record = self.sessions.get(str(session))
        if record is None or record["sender"] != sender or record["closed"]:
            raise dbus.exceptions.DBusException("invalid session", name="org.freedesktop.portal.Error.InvalidArgument")
        if self.refuse:
            self.respond(request, self.refuse, {})
            return dbus.ObjectPath(request)
        record["shortcuts"] = [
            {"id": str(i), "description": str(p.get("description", "")), "preferred_trigger": str(p.get("preferred_trigger", ""))}
            for i, p in shortcuts
        ]
        self.bound.append(str(session))
        given = [(s["id"], {"description": s["description"], "trigger_description": s["preferred_trigger"]})
                 for s in record["shortcuts"]]
        self.respond(request, 0, {"shortcuts": dbus.Array(given, signature="(sa{sv})")})
        return dbus.ObjectPath(request)

    def emit(self, member, shortcut):
        sent = 0
        for path, record in self.sessions.items():
            if not record["closed"] and any(s["id"] == shortcut for s in record["shortcuts"]):
                self.signal(PATH, IFACE, member, "osta{sv}",
                            [dbus.ObjectPath(path), shortcut, dbus.UInt64(GLib.get_monotonic_time() // 1000), {}],
                            destination=record["sender"])
                sent += 1
        return sent


class Sessions(dbus.service.FallbackObject):
    """org.freedesktop.portal.Session for every session path."""

    def __init__(self, bus, portal):
        super().__init__(bus, PATH + "/session")
        self.portal = portal

    @dbus.service.method(SESSION, in_signature="", out_signature="", rel_path_keyword="rel", sender_keyword="sender")
    def Close(self, rel, sender):
        record = self.portal.sessions.get(PATH + "/session" + rel)
        if record and record["sender"] == sender:
            record["closed"] = True


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/dev/lumetra/test/portal")
        self.portal = portal

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Activate(self, shortcut):
        return self.portal.emit("Activated", shortcut)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Deactivate(self, shortcut):
        return self.portal.emit("Deactivated", shortcut)

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bindings(self):
        return json.dumps([dict(self.portal.sessions[p], session=p) for p in self.portal.bound])

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def Refuse(self, code):
        self.portal.refuse = int(code)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--version", type=int, default=1)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args.version, args.refuse)
    keep = [portal, Sessions(bus, portal), Control(bus, portal)]
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    print("READY", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del keep, name


if __name__ == "__main__":
    sys.exit(main())

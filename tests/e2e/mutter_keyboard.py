"""Gives a headless mutter's seat a keyboard: a remote-desktop session whose virtual keyboard stays while this
runs. Prints KEYBOARD once the seat has it."""
import time

import dbus

NAME = 'org.gnome.Mutter.RemoteDesktop'

bus = dbus.SessionBus()
for _ in range(100):
    if bus.name_has_owner(NAME):
        break
    time.sleep(0.1)
remote = dbus.Interface(bus.get_object(NAME, '/org/gnome/Mutter/RemoteDesktop'), NAME)
session = dbus.Interface(bus.get_object(NAME, remote.CreateSession()), NAME + '.Session')
session.Start()
# The virtual keyboard is made on its first key; Shift alone types nothing.
shift = 0xffe1
session.NotifyKeyboardKeysym(shift, True)
session.NotifyKeyboardKeysym(shift, False)
print('KEYBOARD', flush=True)
while True:
    time.sleep(3600)

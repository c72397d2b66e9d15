#!/usr/bin/env python3
# A stand-in view host that speaks the core's protocol: the first popup show fails as a panel that cannot be
# made; a later one succeeds, and then the window manager closes the popup.
import json
import os
import socket
import sys

name = sys.argv[sys.argv.index("--view-host") + 1]
peer = socket.socket(socket.AF_UNIX)
peer.connect(name)


def send(message):
    peer.sendall((json.dumps(message) + "\n").encode())


send({"t": "hello", "token": os.environ["LUMETRA_VIEW_HOST_TOKEN"]})
shows = 0
pending = b""
while True:
    chunk = peer.recv(4096)
    if not chunk:
        sys.exit(0)
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        message = json.loads(line)
        kind, seq = message.get("t"), message.get("seq", 0)
        if kind == "quit":
            sys.exit(0)
        if kind == "popupShow":
            shows += 1
            if shows == 1:
                send({"t": "popupShown", "seq": seq, "error": "to_panel failed: no native window"})
                continue
            send({"t": "visible", "w": "popup", "v": True, "seq": seq})
            send({"t": "popupShown", "seq": seq, "error": ""})
            send({"t": "visible", "w": "popup", "v": False, "seq": seq})
        elif kind == "popupHide":
            send({"t": "visible", "w": "popup", "v": False, "seq": seq})

#!/usr/bin/env python3
"""Loopback update host: serves the files under --root (manifests and archives the tests wrote).

  GET /<path>                 the file, with its Content-Length, sent in 16 KiB pieces 5 ms apart
  GET /_truncated/<path>       announces the file's full length, sends half of it and drops the connection
  GET /_control/requests      {"requests": ["/path", ...]} every path asked for, in order

Start: host.py --root DIR [--port N]  (0 = any free port); the first stdout line is "PORT <n>".
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
REQUESTS = []
ROOT = ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "update-host/1"

    def log_message(self, fmt, *args):
        pass

    def send_json(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def file_for(self, path):
        # Only files inside the root are served.
        full = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
            return None
        return full

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/_control/requests":
            with LOCK:
                self.send_json(200, {"requests": list(REQUESTS)})
            return
        with LOCK:
            REQUESTS.append(path)
        truncated = path.startswith("/_truncated/")
        full = self.file_for(path[len("/_truncated"):] if truncated else path)
        if full is None:
            self.send_json(404, {"error": "not found"})
            return
        with open(full, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if full.endswith(".json") else "application/gzip")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        body = data[: len(data) // 2] if truncated else data
        # In pieces with a pause, as over a real network, so progress arrives in steps.
        for start in range(0, len(body), 16384):
            self.wfile.write(body[start:start + 16384])
            self.wfile.flush()
            time.sleep(0.005)
        if truncated:
            self.wfile.flush()
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (BrokenPipeError, ConnectionResetError, ConnectionAbortedError)):
            return
        super().handle_error(request, client_address)


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    ROOT = args.root
    server = Server(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())

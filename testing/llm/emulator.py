#!/usr/bin/env python3
"""Loopback emulator of an OpenRouter-compatible chat-completions service and the hosted AI proxy, or of a
model server on the user's computer (Ollama, llama-server).

Routes
  POST /api/v1/chat/completions   own-key route (bearer = API key)
  POST /v1/chat/completions       hosted proxy route (bearer = account access token)
  GET  /v1/balance                {"credits": n}
  POST /v1/checkout               {"url": "..."}
  POST /v1/feedback               accepted, recorded

Local-server dialect (config {"dialect": "local"}): the /v1 routes are a local server's instead of the proxy's
  POST /v1/chat/completions       no authorisation needed unless "apiKeys" is set (llama-server --api-key);
                                  a model not in "localModels" is a 404 naming it; with "jsonSchema": "refuse"
                                  a json_schema response_format is a 400 naming response_format
  GET  /v1/models                 {"object": "list", "data": [{"id": ...}]}; 404 when "openaiModels" is false
  GET  /api/tags                  Ollama's {"models": [{"name": ...}]}; 404 when "tags" is false

Control (no auth; loopback only)
  POST /_control/reset            forget script, records and configuration
  POST /_control/script           {"replies": [step, ...]} appended to the queue of scripted replies
  POST /_control/rules            {"rules": [{"match": "text", "reply": step}, ...]} replies chosen by request content
  POST /_control/config           {"apiKeys": [...], "tokens": [...], "balance": n, "balanceStep": step,
                                   "checkoutStep": step, "feedbackStep": step, "checkoutUrl": "..."}
  GET  /_control/requests         every request received on a service route, in order

A step describes one answer:
  {"content": "<text>" | <json value>, "finishReason": "stop", "usage": {"prompt": n, "completion": n},
   "cost": 0.0012, "delayMs": n}
  {"status": 429, "headers": {"retry-after": "1"}, "error": {"code": 429, "message": "..."}, "delayMs": n}
  {"status": 200, "bodyError": {"code": 502, "message": "..."}}   an error object inside a 200 answer
  {"raw": "<body text>", "status": 200}                            a malformed body
  {"hang": true}                                                    never answers (until the client gives up)
  {"close": true}                                                   drops the connection without an answer
  {"closeMidAnswer": true}                                          sends the headers and half the body, then closes
Without a script or matching rule the chat route answers with {"content": "{}"}.

Start: emulator.py [--port N]  (0 = any free port); the first stdout line is "PORT <n>".
"""
import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STOP = threading.Event()


def fresh_state():
    return {
        "script": [],
        "rules": [],
        "requests": [],
        "apiKeys": None,
        "tokens": None,
        "balance": 1000,
        "balanceStep": None,
        "checkoutStep": None,
        "feedbackStep": None,
        "checkoutUrl": "https://pay.example.test/checkout/1",
        "counter": 0,
        "dialect": "openrouter",
        "localModels": ["llama3.2:latest"],
        "openaiModels": True,
        "tags": True,
        "jsonSchema": "accept",
    }


STATE = fresh_state()


def error_body(code, message):
    return {"error": {"code": code, "message": message}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out as separate writes; no 40 ms stalls
    server_version = "llm-emulator/1"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    # ---- plumbing -------------------------------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body, headers=None, raw=False):
        data = body if raw else json.dumps(body).encode()
        if isinstance(data, str):
            data = data.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in (headers or {}).items():
            self.send_header(name, str(value))
        self.end_headers()
        self.wfile.write(data)

    def record(self, route, raw):
        try:
            parsed = json.loads(raw) if raw else None
        except ValueError:
            parsed = None
        entry = {
            "route": route,
            "method": self.command,
            "path": self.path,
            "authorization": self.headers.get("Authorization"),
            "contentType": self.headers.get("Content-Type"),
            "body": parsed,
            "rawBody": raw.decode("utf-8", "replace"),
            "time": time.time(),
        }
        with LOCK:
            STATE["requests"].append(entry)
        return parsed

    def bearer_ok(self, allowed):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer ") or not auth[7:]:
            return False
        return allowed is None or auth[7:] in allowed

    def wait(self, step):
        delay = step.get("delayMs") or 0
        if step.get("hang"):
            delay = 600000
        end = time.time() + delay / 1000.0
        while time.time() < end and not STOP.is_set():
            time.sleep(min(0.01, max(0.0, end - time.time())))

    # ---- answers --------------------------------------------------------------------------------
    def answer_step(self, step, default_ok):
        """Writes one scripted answer; default_ok(step) builds the body of a successful answer."""
        self.wait(step)
        if step.get("hang"):
            return
        if step.get("close"):
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if step.get("closeMidAnswer"):
            data = json.dumps(default_ok(step)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        status = step.get("status", 200)
        headers = step.get("headers") or {}
        if "raw" in step:
            self.send(status, step["raw"], headers, raw=True)
        elif "bodyError" in step:
            self.send(status, {"error": step["bodyError"]}, headers)
        elif status >= 400:
            error = step.get("error") or {"code": status, "message": "emulated failure"}
            self.send(status, {"error": error}, headers)
        else:
            self.send(status, default_ok(step), headers)

    def completion(self, step, request):
        with LOCK:
            STATE["counter"] += 1
            number = STATE["counter"]
        content = step.get("content", "{}")
        if not isinstance(content, str) and content is not None:
            content = json.dumps(content)
        usage_in = step.get("usage") or {}
        prompt = usage_in.get("prompt", 10)
        completion = usage_in.get("completion", 5)
        usage = {"prompt_tokens": prompt, "completion_tokens": completion, "total_tokens": prompt + completion}
        if "cost" in step:
            usage["cost"] = step["cost"]
        choice = {
            "index": 0,
            "logprobs": None,
            "finish_reason": step.get("finishReason", "stop"),
            "native_finish_reason": step.get("finishReason", "stop"),
            "message": {"role": "assistant", "content": content},
        }
        if "choiceError" in step:
            choice["error"] = step["choiceError"]
        body = {
            "id": "gen-%d" % number,
            "provider": "emulator",
            "model": (request or {}).get("model", ""),
            "object": "chat.completion",
            "created": int(time.time()),
            "choices": [choice],
            "usage": usage,
        }
        if step.get("noChoices"):
            body["choices"] = []
        return body

    def next_chat_step(self, request):
        text = json.dumps(request, ensure_ascii=False) if request is not None else ""
        with LOCK:
            for rule in STATE["rules"]:
                if rule.get("match", "") in text:
                    return rule.get("reply", {})
            if STATE["script"]:
                return STATE["script"].pop(0)
        return {"content": "{}"}

    def chat(self, route, allowed):
        raw = self.read_body()
        request = self.record(route, raw)
        if not self.bearer_ok(allowed):
            message = "No auth credentials found" if route == "openrouter" else "no active session"
            self.send(401, error_body(401, message))
            return
        if request is None:
            self.send(400, error_body(400, "Invalid JSON body"))
            return
        step = self.next_chat_step(request)
        if route == "proxy" and step.get("status") is None and STATE["balance"] is not None and STATE["balance"] <= 0:
            self.send(402, error_body(402, "Insufficient credits"))
            return
        self.answer_step(step, lambda s: self.completion(s, request))

    def local_chat(self):
        raw = self.read_body()
        request = self.record("local", raw)
        if STATE["apiKeys"] is not None and not self.bearer_ok(STATE["apiKeys"]):
            self.send(401, error_body(401, "Invalid API Key"))
            return
        if request is None:
            self.send(400, error_body(400, "Invalid JSON body"))
            return
        model = request.get("model")
        if model not in STATE["localModels"]:
            self.send(404, error_body(404, 'model "%s" not found, try pulling it first' % model))
            return
        response_format = request.get("response_format") or {}
        if response_format.get("type") == "json_schema" and STATE["jsonSchema"] == "refuse":
            self.send(400, error_body(400, "response_format type json_schema is not supported"))
            return
        step = self.next_chat_step(request)
        self.answer_step(step, lambda s: self.completion(s, request))

    def local_list(self, route):
        self.record(route, b"")
        if STATE["apiKeys"] is not None and not self.bearer_ok(STATE["apiKeys"]):
            self.send(401, error_body(401, "Invalid API Key"))
        elif route == "models" and STATE["openaiModels"]:
            data = [{"id": m, "object": "model", "created": 0, "owned_by": "library"} for m in STATE["localModels"]]
            self.send(200, {"object": "list", "data": data})
        elif route == "tags" and STATE["tags"]:
            models = [{"name": m, "model": m, "size": 2019393189,
                       "details": {"parameter_size": "3.2B", "quantization_level": "Q4_K_M"}} for m in STATE["localModels"]]
            self.send(200, {"models": models})
        else:
            self.send(404, {"error": "404 page not found"} if route == "tags" else error_body(404, "not found"))

    def proxy_simple(self, route, step_key, ok_body):
        raw = self.read_body()
        self.record(route, raw)
        if not self.bearer_ok(STATE["tokens"]):
            self.send(401, error_body(401, "no active session"))
            return
        with LOCK:
            step = STATE[step_key] or {}
        self.answer_step(step, lambda s: ok_body())

    # ---- routing --------------------------------------------------------------------------------
    def do_GET(self):
        if self.path == "/_control/requests":
            with LOCK:
                self.send(200, {"requests": STATE["requests"]})
        elif STATE["dialect"] == "local" and self.path == "/v1/models":
            self.local_list("models")
        elif STATE["dialect"] == "local" and self.path == "/api/tags":
            self.local_list("tags")
        elif self.path == "/v1/balance":
            self.proxy_simple("balance", "balanceStep", lambda: {"credits": STATE["balance"]})
        else:
            self.send(404, error_body(404, "not found"))

    def do_POST(self):
        global STATE
        path = self.path.split("?", 1)[0]
        if path == "/_control/reset":
            self.read_body()
            with LOCK:
                STATE = fresh_state()
            self.send(200, {})
        elif path == "/_control/script":
            body = json.loads(self.read_body() or b"{}")
            with LOCK:
                STATE["script"].extend(body.get("replies", []))
            self.send(200, {"queued": len(STATE["script"])})
        elif path == "/_control/rules":
            body = json.loads(self.read_body() or b"{}")
            with LOCK:
                STATE["rules"] = body.get("rules", [])
            self.send(200, {})
        elif path == "/_control/config":
            body = json.loads(self.read_body() or b"{}")
            with LOCK:
                for key, value in body.items():
                    if key not in STATE or key in ("script", "rules", "requests", "counter"):
                        self.send(400, error_body(400, "unknown config key " + key))
                        return
                    STATE[key] = value
            self.send(200, {})
        elif path == "/api/v1/chat/completions":
            self.chat("openrouter", STATE["apiKeys"])
        elif path == "/v1/chat/completions" and STATE["dialect"] == "local":
            self.local_chat()
        elif path == "/v1/chat/completions":
            self.chat("proxy", STATE["tokens"])
        elif path == "/v1/checkout":
            self.proxy_simple("checkout", "checkoutStep", lambda: {"url": STATE["checkoutUrl"]})
        elif path == "/v1/feedback":
            self.proxy_simple("feedback", "feedbackStep", lambda: {"ok": True})
        else:
            self.read_body()
            self.send(404, error_body(404, "not found"))


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up (abort, time-out) leaves a broken connection behind; that is expected.
        error = sys.exc_info()[1]
        if isinstance(error, (BrokenPipeError, ConnectionResetError, ConnectionAbortedError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    finally:
        STOP.set()
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())

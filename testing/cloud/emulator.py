#!/usr/bin/python3
"""Loopback emulator of the cloud backend: the e-mail sign-in subset of its auth service and the table
interface, over a real PostgreSQL 15 that this process starts in a temporary directory.

Row ownership is the database's business: every table request runs inside one transaction as the
role `authenticated` (or `anon` without a token) with the JWT's claims set for that transaction, and
row-level security policies on owner = auth.uid() decide what is seen and written.

Auth routes (/auth/v1)
  POST /otp[?redirect_to=URL]     {email, create_user?, code_challenge?, code_challenge_method?} -> {}
  GET  /verify?token&type&redirect_to   303 to redirect_to?code=<auth code>, or the error redirect
  POST /verify                    {type: "email", email, token} -> session
  POST /token?grant_type=pkce     {auth_code, code_verifier} -> session
  POST /token?grant_type=refresh_token  {refresh_token} -> session (rotated)
  POST /logout                    Bearer -> 204
  GET  /user                      Bearer -> user
Table routes (/rest/v1/<table>)
  GET  ?select=*&col=op.value&order=col.asc    op: eq, neq, gt, gte, lt, lte, is
  POST ?on_conflict=id  (Prefer: resolution=merge-duplicates,return=representation)
       a row older (updated_at) than the stored one is refused by the schema's trigger and not returned

Control (no auth; loopback only)
  POST /_control/reset            empty every table, forget users, sessions, mails, faults, config
  GET  /_control/mails            every e-mail "sent": {to, type, code, link}
  POST /_control/config           {"jwtExpiredCode": "PGRST303"|"PGRST301", "accessTokenTtl": s,
                                   "otpFrequencySeconds": s, "apiKey": "..."}
  POST /_control/faults           {"faults": [fault, ...]} appended; a fault:
        {"path": "/rest/v1/corrections", "method": "POST", "after": n, "times": n,
         "status": 401, "body": {...}, "headers": {...}} or {"close": true} instead of status/body,
        or {"delayMs": n}: the request waits that long and is then served as usual
  POST /_control/session          {"email": "..."} -> a session for that user (created when new)
  POST /_control/sql              {"sql": "...", "params": [...]} run as the superuser -> {"rows": [...]}
  GET  /_control/requests         method, path and status of every service request, in order

Start: emulator.py [--port N]  (0 = any free port); the first stdout line is "PORT <n>".
"""
import argparse
import base64
import contextlib
import functools
import hashlib
import hmac
import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, urlencode, urlsplit, urlunsplit

import psycopg2
import psycopg2.extras
from psycopg2 import sql

HERE = os.path.dirname(os.path.abspath(__file__))
PG_BIN = "/usr/lib/postgresql/15/bin"
JWT_SECRET = os.environ.get("LUMETRA_CLOUD_JWT_SECRET", "test-secret-for-the-loopback-emulator-only")
TABLES = [
    "language_profiles", "corrections", "vocabulary_gaps", "correction_errors",
    "correction_suggestions", "exercise_materials", "exercise_progress", "exercise_reviews",
]
LOCK = threading.RLock()  # held across a whole auth request; send() records under it too


def fresh_state():
    return {
        "config": {"jwtExpiredCode": "PGRST303", "accessTokenTtl": 3600, "otpFrequencySeconds": 60,
                   "apiKey": "sb_publishable_test_key_for_the_loopback_emulator"},
        "mails": [],
        "otps": {},          # email -> {code, hash, sent, flow}
        "flows": {},         # auth code -> {email, challenge, method, issued}
        "tokenFlows": {},    # pkce_ token hash -> flow (before the link is followed)
        "refresh": {},       # refresh token -> {user, session, used}
        "sessions": set(),   # live session ids
        "faults": [],
        "requests": [],
    }


STATE = fresh_state()


# --- PostgreSQL -------------------------------------------------------------------------------------------

class Postgres:
    """A throwaway cluster reached over a Unix socket only."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="lumetra-cloud-")
        self.data = os.path.join(self.dir, "data")
        self.socket_dir = os.path.join(self.dir, "sock")
        os.mkdir(self.socket_dir)
        prefix = []
        if os.geteuid() == 0:
            # initdb and postgres refuse to run as root.
            for path in (self.dir, self.socket_dir):
                os.chown(path, 65534, 65534)
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        subprocess.run(prefix + [f"{PG_BIN}/initdb", "-D", self.data, "-U", "postgres", "--auth=trust",
                                 "-E", "UTF8", "--no-locale", "--no-sync"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd="/")
        # The server stops when this process ends, however it ends.
        self.proc = subprocess.Popen(
            (prefix or ["setpriv"]) + ["--pdeathsig", "INT", f"{PG_BIN}/postgres", "-D", self.data,
                                       "-k", self.socket_dir, "-c", "listen_addresses=", "-p", "5432",
                                       "-c", "fsync=off", "-c", "synchronous_commit=off",
                                       "-c", "full_page_writes=off", "-c", "max_connections=50",
                                       "-c", "TimeZone=UTC"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd="/")
        deadline = time.time() + 30
        while True:
            try:
                self.connect().close()
                break
            except psycopg2.OperationalError:
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("postgres did not start")
                time.sleep(0.05)
        with self.connect() as conn, conn.cursor() as cur:
            with open(os.path.join(HERE, "schema.sql"), encoding="utf-8") as f:
                cur.execute(f.read())

    def connect(self):
        conn = psycopg2.connect(host=self.socket_dir, port=5432, user="postgres", dbname="postgres")
        return conn

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


PG = None
IDLE = queue.LifoQueue()  # open connections not in use; a request borrows one and gives it back


@contextlib.contextmanager
def connection():
    """A pooled superuser connection in autocommit mode: a request's statements go in one message,
    which PostgreSQL runs as one transaction."""
    try:
        conn = IDLE.get_nowait()
    except queue.Empty:
        conn = PG.connect()
        conn.autocommit = True
    try:
        yield conn
    finally:
        if not conn.closed:
            IDLE.put(conn)


def superuser_query(statement, params=None):
    with connection() as conn, conn.cursor(cursor_factory=psycopg2.extras.RealDictCursor) as cur:
        cur.execute(statement, params)
        rows = cur.fetchall() if cur.description else []
    return json.loads(json.dumps(rows, default=str))


# --- tokens -----------------------------------------------------------------------------------------------

def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def sign_jwt(claims):
    header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    payload = b64url(json.dumps(claims, separators=(",", ":")).encode())
    mac = hmac.new(JWT_SECRET.encode(), f"{header}.{payload}".encode(), hashlib.sha256).digest()
    return f"{header}.{payload}.{b64url(mac)}"


VERIFIED = {}  # token -> claims of tokens whose signature was checked once (a sync sends one token many times)


def verify_jwt(token):
    """Claims, or (None, why) with why one of 'decode', 'expired'."""
    claims = VERIFIED.get(token)
    if claims is None:
        parts = token.split(".")
        if len(parts) != 3:
            return None, "decode"
        mac = hmac.new(JWT_SECRET.encode(), f"{parts[0]}.{parts[1]}".encode(), hashlib.sha256).digest()
        try:
            if not hmac.compare_digest(b64url(mac), parts[2]):
                return None, "decode"
            claims = json.loads(b64url_decode(parts[1]))
        except Exception:
            return None, "decode"
        if len(VERIFIED) > 1000:
            VERIFIED.clear()
        VERIFIED[token] = claims
    if claims.get("exp", 0) < time.time():
        return None, "expired"
    return claims, None


def user_row(user_id):
    rows = superuser_query("SELECT id::text AS id, email, created_at FROM auth.users WHERE id = %s", (user_id,))
    return rows[0] if rows else None


def user_json(user):
    return {"id": user["id"], "aud": "authenticated", "role": "authenticated", "email": user["email"],
            "phone": "", "app_metadata": {"provider": "email", "providers": ["email"]},
            "user_metadata": {}, "identities": [], "created_at": user["created_at"], "is_anonymous": False}


def issue_session(user, method="otp", session_id=None):
    now = int(time.time())
    ttl = int(STATE["config"]["accessTokenTtl"])
    session_id = session_id or str(uuid.uuid4())
    STATE["sessions"].add(session_id)
    claims = {"sub": user["id"], "role": "authenticated", "aud": "authenticated", "email": user["email"],
              "iat": now, "exp": now + ttl, "session_id": session_id, "aal": "aal1",
              "amr": [{"method": method, "timestamp": now}], "is_anonymous": False,
              "iss": "http://127.0.0.1/auth/v1"}
    refresh = b64url(os.urandom(18))
    STATE["refresh"][refresh] = {"user": user["id"], "session": session_id, "used": False}
    return {"access_token": sign_jwt(claims), "token_type": "bearer", "expires_in": ttl, "expires_at": now + ttl,
            "refresh_token": refresh, "user": user_json(user)}


def ensure_user(email):
    rows = superuser_query(
        "INSERT INTO auth.users (email) VALUES (%s) ON CONFLICT (email) DO UPDATE SET email = EXCLUDED.email "
        "RETURNING id::text AS id, email, created_at", (email,))
    return rows[0]


def token_hash(email, code):
    return hashlib.sha224((email + code).encode()).hexdigest()


class ApiError(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")


# --- HTTP ---------------------------------------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send(self, status, body=None, headers=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json; charset=utf-8")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        # Logged before the answer leaves, so a request the client sends after reading it comes later in the log.
        with LOCK:
            STATE["requests"].append({"method": self.command, "path": urlsplit(self.path).path, "status": status})
        # Head and body leave in one write: one segment per answer, no wait for the peer's ACK.
        self._headers_buffer.append(b"\r\n" + data)
        self.flush_headers()

    def auth_error(self, err):
        headers = {"x-sb-error-code": err.code}
        if self.headers.get("X-Supabase-Api-Version") == "2024-01-01":
            headers["X-Supabase-Api-Version"] = "2024-01-01"
            self.send(err.status, {"code": err.code, "message": err.message}, headers)
        else:
            self.send(err.status, {"code": err.status, "error_code": err.code, "msg": err.message}, headers)

    def fault(self):
        """Applies the first matching injected fault; True when the request was answered by it."""
        path = urlsplit(self.path).path
        with LOCK:
            for fault in STATE["faults"]:
                if not path.startswith(fault.get("path", "")) or fault.get("method", self.command) != self.command:
                    continue
                if fault.get("after", 0) > 0:
                    fault["after"] -= 1
                    continue
                if fault.get("times", 1) <= 0:
                    continue
                fault["times"] = fault.get("times", 1) - 1
                chosen = dict(fault)
                break
            else:
                return False
        if "delayMs" in chosen:
            time.sleep(chosen["delayMs"] / 1000)
            return False
        if chosen.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            with LOCK:
                STATE["requests"].append({"method": self.command, "path": path, "status": 0})
            return True
        self.send(chosen.get("status", 500), chosen.get("body"), chosen.get("headers"))
        return True

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PATCH(self):
        self.route()

    def route(self):
        body = self.read_body()
        parts = urlsplit(self.path)
        path, query = parts.path, parse_qs(parts.query, keep_blank_values=True)
        try:
            if path.startswith("/_control/"):
                return self.control(path, body)
            if self.fault():
                return
            if path.startswith("/auth/v1/"):
                return self.auth(path[len("/auth/v1"):], query, body)
            if path.startswith("/rest/v1/"):
                return self.rest(path[len("/rest/v1/"):], parts.query, body)
            self.send(404, {"message": "not found"})
        except ApiError as err:
            self.auth_error(err)
        except (BrokenPipeError, ConnectionResetError):
            pass

    # control ------------------------------------------------------------------------------------------------

    def control(self, path, raw):
        global STATE
        body = json.loads(raw or b"{}")
        if path == "/_control/reset":
            superuser_query("TRUNCATE " + ", ".join(TABLES) + ", auth.users")
            with LOCK:
                STATE = fresh_state()
            return self.send(200, {"ok": True})
        if path == "/_control/mails":
            with LOCK:
                return self.send(200, {"mails": list(STATE["mails"])})
        if path == "/_control/config":
            with LOCK:
                STATE["config"].update(body)
            return self.send(200, {"ok": True})
        if path == "/_control/faults":
            with LOCK:
                STATE["faults"].extend(body.get("faults", []))
            return self.send(200, {"ok": True})
        if path == "/_control/session":
            with LOCK:
                user = ensure_user(body["email"].strip().lower())
                return self.send(200, issue_session(user))
        if path == "/_control/sql":
            try:
                rows = superuser_query(body["sql"], body.get("params"))
                COLUMNS.clear()
                return self.send(200, {"rows": rows})
            except psycopg2.Error as e:
                return self.send(400, {"message": str(e)})
        if path == "/_control/requests":
            with LOCK:
                return self.send(200, {"requests": list(STATE["requests"])})
        self.send(404, {"message": "unknown control route"})

    # auth ---------------------------------------------------------------------------------------------------

    def require_apikey(self, open_route=False):
        if open_route:
            return True
        key = self.headers.get("apikey")
        if not key:
            self.send(401, {"message": "No API key found in request",
                            "hint": "No `apikey` request header or url param was found."})
            return False
        if key != STATE["config"]["apiKey"]:
            self.send(401, {"message": "Invalid API key",
                            "hint": "Double check your Supabase `anon` or `service_role` API key."})
            return False
        return True

    def json_body(self, raw):
        try:
            value = json.loads(raw or b"null")
        except ValueError as e:
            raise ApiError(400, "bad_json", f"Could not parse request body as JSON: {e}")
        if not isinstance(value, dict):
            raise ApiError(400, "bad_json", "Could not parse request body as JSON: not an object")
        return value

    def auth(self, route, query, raw):
        if not self.require_apikey(open_route=(route == "/verify" and self.command == "GET")):
            return
        with LOCK:
            if route == "/otp" and self.command == "POST":
                return self.otp(query, self.json_body(raw))
            if route == "/verify" and self.command == "GET":
                return self.verify_link(query)
            if route == "/verify" and self.command == "POST":
                return self.verify_code(self.json_body(raw))
            if route == "/token" and self.command == "POST":
                grant = (query.get("grant_type") or [""])[0]
                if grant == "pkce":
                    return self.pkce(self.json_body(raw))
                if grant == "refresh_token":
                    return self.refresh(self.json_body(raw))
                raise ApiError(400, "invalid_credentials", "unsupported_grant_type")
            if route == "/logout" and self.command == "POST":
                return self.logout()
            if route == "/user" and self.command == "GET":
                claims = self.bearer_claims_for_auth()
                return self.send(200, user_json(user_row(claims["sub"])))
        self.send(404, {"message": "not found"})

    def bearer_claims_for_auth(self):
        header = self.headers.get("Authorization", "")
        if not header.lower().startswith("bearer "):
            raise ApiError(401, "no_authorization", "This endpoint requires a valid Bearer token")
        claims, why = verify_jwt(header[7:].strip())
        if claims is None:
            detail = "token has invalid claims: token is expired" if why == "expired" else "token is malformed"
            raise ApiError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + detail)
        if claims.get("session_id") not in STATE["sessions"]:
            raise ApiError(403, "session_not_found", "Session from session_id claim in JWT does not exist")
        return claims

    def otp(self, query, body):
        email = str(body.get("email") or "").strip().lower()
        if not email:
            raise ApiError(422, "validation_failed", "An email address is required")
        if not EMAIL_RE.match(email):
            raise ApiError(400, "validation_failed", "Unable to validate email address: invalid format")
        challenge, method = body.get("code_challenge"), body.get("code_challenge_method")
        if bool(challenge) != bool(method):
            raise ApiError(400, "validation_failed",
                           "PKCE flow requires code_challenge_method and code_challenge")
        previous = STATE["otps"].get(email)
        frequency = STATE["config"]["otpFrequencySeconds"]
        if previous and time.time() - previous["sent"] < frequency:
            wait = int(frequency - (time.time() - previous["sent"])) + 1
            raise ApiError(429, "over_email_send_rate_limit",
                           f"For security purposes, you can only request this after {wait} seconds.")
        if body.get("create_user") is False and not superuser_query(
                "SELECT 1 FROM auth.users WHERE email = %s", (email,)):
            raise ApiError(422, "otp_disabled", "Signups not allowed for otp")
        ensure_user(email)
        code = f"{random.SystemRandom().randrange(10**6):06d}"
        hashed = token_hash(email, code)
        flow = None
        if challenge:
            flow = {"email": email, "challenge": challenge, "method": method.lower(), "issued": None}
            hashed = "pkce_" + hashed
            STATE["tokenFlows"][hashed] = flow
        STATE["otps"][email] = {"code": code, "hash": hashed, "sent": time.time(), "flow": flow}
        redirect = (query.get("redirect_to") or [""])[0] or self.headers.get("redirect_to", "")
        host = self.headers.get("Host", "127.0.0.1")
        link = f"http://{host}/auth/v1/verify?" + urlencode(
            {"token": hashed, "type": "magiclink", "redirect_to": redirect})
        STATE["mails"].append({"to": email, "type": "magiclink", "code": code, "link": link,
                               "redirectTo": redirect})
        self.send(200, {})

    def consume_otp(self, email, matches):
        entry = STATE["otps"].get(email)
        if not entry or not matches(entry):
            return None
        del STATE["otps"][email]
        return entry

    def verify_code(self, body):
        if body.get("type") != "email":
            raise ApiError(400, "validation_failed", "Verify requires a verification type")
        email = str(body.get("email") or "").strip().lower()
        token = str(body.get("token") or "")
        if not email or not token:
            raise ApiError(400, "validation_failed", "Verify requires either a token or a token hash")
        if not EMAIL_RE.match(email):
            raise ApiError(422, "validation_failed", "Invalid email format")
        if self.consume_otp(email, lambda e: e["code"] == token) is None:
            raise ApiError(403, "otp_expired", "Token has expired or is invalid")
        user = ensure_user(email)
        self.send(200, issue_session(user))

    def verify_link(self, query):
        token = (query.get("token") or [""])[0]
        kind = (query.get("type") or [""])[0]
        redirect = (query.get("redirect_to") or [""])[0]
        if not token or not kind:
            raise ApiError(400, "validation_failed", "Verify requires a token or a token hash")
        flow = STATE["tokenFlows"].pop(token, None)
        email = flow["email"] if flow else None
        entry = email and self.consume_otp(email, lambda e: e["hash"] == token)
        target = urlsplit(redirect)
        if not flow or not entry:
            err = {"error": "access_denied", "error_code": "otp_expired",
                   "error_description": "Email link is invalid or has expired"}
            location = urlunsplit((target.scheme, target.netloc, target.path, urlencode(err),
                                   urlencode({**err, "sb": ""})))
        else:
            code = str(uuid.uuid4())
            flow["issued"] = time.time()
            STATE["flows"][code] = flow
            params = parse_qs(target.query, keep_blank_values=True)
            params["code"] = [code]
            location = urlunsplit((target.scheme, target.netloc, target.path,
                                   urlencode(sorted(params.items()), doseq=True), ""))
        self.send_response(303)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()
        with LOCK:
            STATE["requests"].append({"method": "GET", "path": "/auth/v1/verify", "status": 303})

    def pkce(self, body):
        code, verifier = body.get("auth_code") or "", body.get("code_verifier") or ""
        if not code or not verifier:
            raise ApiError(400, "validation_failed",
                           "invalid request: both auth code and code verifier should be non-empty")
        flow = STATE["flows"].get(code)
        if not flow:
            raise ApiError(404, "flow_state_not_found", "invalid flow state, no valid flow state found")
        if time.time() - flow["issued"] > 300:
            del STATE["flows"][code]
            raise ApiError(422, "flow_state_expired", "invalid flow state, flow state has expired")
        expected = flow["challenge"]
        actual = b64url(hashlib.sha256(verifier.encode("ascii")).digest()) if flow["method"] == "s256" else verifier
        if not hmac.compare_digest(expected, actual):
            raise ApiError(400, "bad_code_verifier", "code challenge does not match previously saved code verifier")
        del STATE["flows"][code]
        user = ensure_user(flow["email"])
        self.send(200, issue_session(user, method="magiclink"))

    def refresh(self, body):
        token = body.get("refresh_token") or ""
        if not token:
            raise ApiError(400, "validation_failed", "Refresh token is not valid")
        entry = STATE["refresh"].get(token)
        if not entry:
            raise ApiError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found")
        if entry["used"]:
            raise ApiError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used")
        if entry["session"] not in STATE["sessions"]:
            raise ApiError(400, "session_not_found", "Invalid Refresh Token: No Valid Session Found")
        entry["used"] = True
        self.send(200, issue_session(user_row(entry["user"]), session_id=entry["session"]))

    def logout(self):
        claims = self.bearer_claims_for_auth()
        STATE["sessions"].discard(claims["session_id"])
        self.send(204)

    # tables -------------------------------------------------------------------------------------------------

    def rest_error(self, status, code, message, details=None, hint=None, headers=None):
        self.send(status, {"code": code, "message": message, "details": details, "hint": hint}, headers)

    def rest(self, table, raw_query, raw):
        if not self.require_apikey():
            return
        if table not in TABLES:
            return self.rest_error(404, "PGRST205", f"Could not find the table 'public.{table}' in the schema cache")
        claims = None
        header = self.headers.get("Authorization", "")
        if header.lower().startswith("bearer "):
            claims, why = verify_jwt(header[7:].strip())
            if claims is None:
                code = STATE["config"]["jwtExpiredCode"] if why == "expired" else "PGRST301"
                message = "JWT expired" if why == "expired" else "JWT cryptographic operation failed"
                return self.rest_error(401, code, message, headers={
                    "WWW-Authenticate": f'Bearer error="invalid_token", error_description="{message}"'})
        columns = table_columns(table)
        query = parse_qs(raw_query, keep_blank_values=True)
        try:
            if self.command == "GET":
                statement, params = select_statement(table, columns, query)
            elif self.command == "POST":
                statement, params, error = upsert_statement(table, columns, query, raw)
                if error:
                    return self.rest_error(*error)
            else:
                return self.rest_error(405, "PGRST117", "Unsupported HTTP method")
        except QueryError as e:
            return self.rest_error(400, "PGRST100", str(e))
        try:
            with connection() as conn, conn.cursor() as cur:
                if not isinstance(statement, str):
                    statement = statement.as_string(conn)
                # One message, so one transaction: the role and the claims hold for it only, as the hosted
                # interface sets them, and row-level security sees them.
                cur.execute("SET LOCAL ROLE " + ("authenticated" if claims else "anon") +
                            "; SELECT set_config('request.jwt.claims', %s, true); " + statement,
                            [json.dumps(claims or {})] + list(params))
                rows = cur.fetchone()[0] or []
        except psycopg2.Error as e:
            state = e.pgcode or "XX000"
            status = {"42501": 403 if claims else 401, "23505": 409, "23503": 409}.get(state, 400)
            return self.rest_error(status, state, (e.diag.message_primary or str(e)), e.diag.message_detail,
                                   e.diag.message_hint)
        if self.command == "POST":
            inserted = any(r.pop("_inserted", False) for r in rows)
            return self.send(201 if inserted else 200, rows,
                             {"Preference-Applied": "resolution=merge-duplicates, return=representation"})
        self.send(200, rows)


COLUMNS = {}


def table_columns(table):
    # The "schema cache": read once per table and refreshed after every control SQL call.
    if table not in COLUMNS:
        rows = superuser_query("SELECT column_name FROM information_schema.columns "
                               "WHERE table_schema = 'public' AND table_name = %s", (table,))
        COLUMNS[table] = {r["column_name"] for r in rows}
    return COLUMNS[table]


class QueryError(Exception):
    pass


OPERATORS = {"eq": "=", "neq": "<>", "gt": ">", "gte": ">=", "lt": "<", "lte": "<="}


def select_statement(table, columns, query):
    where, params = [], []
    order = []
    for key, values in query.items():
        for value in values:
            if key == "select":
                if value not in ("*", ""):
                    raise QueryError(f'"failed to parse select parameter ({value})"')
                continue
            if key == "order":
                for term in value.split(","):
                    col, _, direction = term.partition(".")
                    if col not in columns or direction not in ("", "asc", "desc"):
                        raise QueryError(f'"failed to parse order ({value})"')
                    order.append(sql.SQL("{} {}").format(sql.Identifier(col), sql.SQL(direction or "asc")))
                continue
            if key not in columns:
                raise QueryError(f"column {table}.{key} does not exist")
            op, _, operand = value.partition(".")
            if op == "is" and operand in ("null", "true", "false"):
                where.append(sql.SQL("{} IS " + operand.upper()).format(sql.Identifier(key)))
            elif op in OPERATORS:
                where.append(sql.SQL("{} " + OPERATORS[op] + " %s").format(sql.Identifier(key)))
                params.append(operand)
            else:
                raise QueryError(f'"failed to parse filter ({value})"')
    inner = sql.SQL("SELECT * FROM {}").format(sql.Identifier(table))
    if where:
        inner += sql.SQL(" WHERE ") + sql.SQL(" AND ").join(where)
    if order:
        inner += sql.SQL(" ORDER BY ") + sql.SQL(", ").join(order)
    return sql.SQL("SELECT coalesce(json_agg(t), '[]'::json) FROM ({}) t").format(inner), params


def upsert_statement(table, columns, query, raw):
    try:
        payload = json.loads(raw or b"")
    except ValueError:
        return None, None, (400, "PGRST102", "Empty or invalid json")
    rows = payload if isinstance(payload, list) else [payload]
    if not rows or not all(isinstance(r, dict) for r in rows):
        return None, None, (400, "PGRST102", "Empty or invalid json")
    keys = list(rows[0].keys())
    if any(set(r.keys()) != set(keys) for r in rows):
        return None, None, (400, "PGRST102", "All object keys must match")
    for key in keys:
        if key not in columns:
            return None, None, (400, "PGRST204", f"Could not find the '{key}' column of '{table}' in the schema cache")
    conflict = (query.get("on_conflict") or ["id"])[0].split(",")
    if any(c not in columns for c in conflict):
        raise QueryError("on_conflict names an unknown column")
    params = [json.dumps(r[k]) if isinstance(r[k], (dict, list)) else r[k] for r in rows for k in keys]
    return upsert_sql(table, tuple(keys), len(rows), tuple(conflict)), params, None


def ident(name):
    # PostgreSQL's quoting of an identifier; the names were checked against the table's columns.
    return '"' + name.replace('"', '""') + '"'


@functools.lru_cache(maxsize=256)
def upsert_sql(table, keys, count, conflict):
    """The upsert of count rows with these keys, built once per shape (a sync sends thousands alike)."""
    row = "(" + ", ".join(["%s"] * len(keys)) + ")"
    updates = [k for k in keys if k not in conflict]
    action = "DO NOTHING" if not updates else "DO UPDATE SET " + ", ".join(
        f"{ident(k)} = EXCLUDED.{ident(k)}" for k in updates)
    return (f"WITH t AS (INSERT INTO {ident(table)} ({', '.join(ident(k) for k in keys)}) "
            f"VALUES {', '.join([row] * count)} ON CONFLICT ({', '.join(ident(c) for c in conflict)}) {action} "
            "RETURNING *, (xmax = 0) AS _inserted) SELECT coalesce(json_agg(t), '[]'::json) FROM t")


def main():
    global PG
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    PG = Postgres()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True

    def stop(*_):
        PG.stop()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"PORT {server.server_address[1]}", flush=True)
    # Whoever started us closing our stdin (or dying) ends the emulator and its database.
    threading.Thread(target=lambda: (sys.stdin.read(), stop()), daemon=True).start()
    try:
        server.serve_forever()
    finally:
        PG.stop()


if __name__ == "__main__":
    main()

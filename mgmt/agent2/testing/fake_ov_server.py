#!/usr/bin/python3
"""A fake management server for the second-generation agent SDK (tests and scripts/run).

Answers the agent's log-on, registration, unregistration, log-off, entity, state, message and
result posts, hands scripted commands to the agent's long poll, and records every request.

  fake_ov_server.py --port N [--address A] [--tls CERT KEY] [--user U --password P] [--ready FILE]

Control requests (from 127.0.0.1, never asked for by the agent):
  POST /control/command   body JSON {"command": id, "items": [[id, type, value], ...]}
  POST /control/fail      body JSON {"path": "/unregister", "count": n}: the next n requests of
                          that path answer 503
  GET  /control/records   JSON list of what was received
  GET  /control/count?path=P   how many requests of path P were received
"""
import argparse
import base64
import json
import select
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

TEXT, WIDE, BYTES, I16, U16, I32, U32, GROUP_START, GROUP_END = 1, 2, 3, 4, 5, 6, 7, 100, 101

lock = threading.Condition()
commands = []
records = []
failures = {}
settings = {}
# How often a waiting poll looks whether its agent is still connected.
POLL_CHECK_SECONDS = 0.2


def decode_items(body):
    items, at = [], 0
    while at < len(body):
        if len(body) - at < 12:
            raise ValueError("short item header")
        item, kind, size = struct.unpack_from("<III", body, at)
        at += 12
        value = body[at:at + size]
        if len(value) != size:
            raise ValueError("short item value")
        at += size
        if kind == WIDE:
            shown = value.decode("utf-16-le").rstrip("\0")
        elif kind == TEXT:
            shown = value.rstrip(b"\0").decode("utf-8", "replace")
        elif kind in (I16, U16, I32, U32):
            shown = struct.unpack("<" + {I16: "h", U16: "H", I32: "i", U32: "I"}[kind], value)[0]
        else:
            shown = value.hex()
        items.append([item, kind, shown])
    return items


def decode_messages(body):
    (count,), at, messages = struct.unpack_from("<I", body, 0), 4, []
    for _ in range(count):
        (size,) = struct.unpack_from("<I", body, at)
        at += 4
        messages.append(decode_items(body[at:at + size]))
        at += size
    return messages


def encode_items(items):
    out = b""
    for item, kind, value in items:
        if kind == WIDE:
            data = str(value).encode("utf-16-le") + b"\0\0"
        elif kind == TEXT:
            data = str(value).encode("utf-8") + b"\0"
        elif kind in (I16, U16, I32, U32):
            data = struct.pack("<" + {I16: "h", U16: "H", I32: "i", U32: "I"}[kind], value)
        elif kind in (GROUP_START, GROUP_END):
            data = b""
        else:
            data = bytes.fromhex(value)
        out += struct.pack("<III", item, kind, len(data)) + data
    return out


def encode_messages(messages):
    out = struct.pack("<I", len(messages))
    for message in messages:
        body = encode_items(message)
        out += struct.pack("<I", len(body)) + body
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorised(self):
        if "user" not in settings:
            return True
        expected = base64.b64encode(
            ("%s:%s" % (settings["user"], settings["password"])).encode()).decode()
        if self.headers.get("Authorization", "") == "Basic " + expected:
            return True
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="ov"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_GET(self):
        url = urlparse(self.path)
        if url.path == "/control/count":
            path = parse_qs(url.query).get("path", [""])[0]
            with lock:
                body = str(sum(1 for record in records if record.get("path") == path)).encode()
            return self.answer(200, body, "text/plain")
        if url.path == "/control/records":
            with lock:
                body = json.dumps(records).encode()
            return self.answer(200, body, "application/json")
        if not self.authorised():
            return
        if url.path == "/ping":
            with lock:
                records.append({"path": "/ping"})
            return self.answer(200)
        if url.path == "/commands":
            return self.long_poll(min(int(parse_qs(url.query).get("wait", ["20"])[0]), 30))
        self.answer(404)

    def client_gone(self):
        """Whether the agent closed this connection (an agent that stopped ends its poll)."""
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            # Peeked on the plain socket: a TLS socket takes no flags.
            return bool(readable) and socket.socket.recv(self.connection, 1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def long_poll(self, wait):
        """Hands the queued commands to the agent's poll. A poll whose agent has gone takes none,
        and commands whose answer could not be written are queued again, so a command queued
        after an agent restart reaches the new agent rather than the old one's dead poll."""
        deadline = time.monotonic() + wait
        with lock:
            while not commands:
                left = deadline - time.monotonic()
                if left <= 0 or self.client_gone():
                    break
                lock.wait(min(left, POLL_CHECK_SECONDS))
            if self.client_gone():
                self.close_connection = True
                return None
            handed, commands[:] = list(commands), []
            noted = [{"path": "/commands", "handed": command[0][2]} for command in handed]
            records.extend(noted)
        try:
            self.answer(200, encode_messages(handed))
        except OSError:
            with lock:
                records[:] = [record for record in records
                              if not any(record is note for note in noted)]
                commands[:0] = handed
                lock.notify_all()
            self.close_connection = True
        return None

    def messages(self, body):
        try:
            split = split_messages(body)
        except (ValueError, struct.error) as error:
            with lock:
                records.append({"path": "/messages", "error": str(error)})
            return self.answer(400)
        with lock:
            for kind, sub, items in split:
                records.append({"path": "/message", "query": {"kind": str(kind), "sub": str(sub)},
                                "items": items})
        self.answer(200)

    def do_POST(self):
        url = urlparse(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if url.path == "/control/command":
            request = json.loads(body)
            with lock:
                commands.append([[10, U32, request["command"]]] + request.get("items", []))
                lock.notify_all()
            return self.answer(200)
        if url.path == "/control/fail":
            request = json.loads(body)
            with lock:
                failures[request["path"]] = request["count"]
            return self.answer(200)
        if not self.authorised():
            return
        if url.path == "/messages":
            return self.messages(body)
        record = {"path": url.path, "query": {k: v[0] for k, v in parse_qs(url.query).items()}}
        try:
            if url.path in ("/entity/logon", "/entity/unregister", "/result"):
                record["messages"] = decode_messages(body)
            else:
                record["items"] = decode_items(body)
        except (ValueError, struct.error) as error:
            record["error"] = str(error)
        with lock:
            if failures.get(url.path, 0) > 0:
                failures[url.path] -= 1
                record["refused"] = True
                records.append(record)
                return self.answer(503)
            records.append(record)
        self.answer(200)


def split_messages(body):
    """The messages of one "/messages" post: (kind, sub-kind, items)."""
    (count,), at, messages = struct.unpack_from("<I", body, 0), 4, []
    for _ in range(count):
        kind, sub, size = struct.unpack_from("<IiI", body, at)
        at += 12
        messages.append((kind, sub, decode_items(body[at:at + size])))
        at += size
    return messages


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--ready")
    options = parser.parse_args()
    if options.user:
        settings["user"], settings["password"] = options.user, options.password
    server = ThreadingHTTPServer((options.address, options.port), Handler)
    server.daemon_threads = True
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls[0], options.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    if options.ready:
        with open(options.ready, "w") as ready:
            ready.write("%d\n" % options.port)
    print("fake management server on %s:%d" % (options.address, options.port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

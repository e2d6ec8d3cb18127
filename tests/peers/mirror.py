#!/usr/bin/python3
"""A download mirror for the store's tests.

Serves a folder on 127.0.0.1 over HTTP (or HTTPS with --cert/--key) on a port the OS picks, printed as
"PORT <n>" on standard output. Every request is appended to the log file as one line of tab-separated fields:
ms since start, the raw path with its query, then "name: value" per header.

A rules file (JSON list, re-read whenever it changes) makes paths misbehave. The first rule whose "path" glob
matches the request path without its query applies; its keys:
  delay_ms   wait this long before the head
  status     answer this status (with "location" for a 3xx) and a short body
  cut        send only this many bytes of the body, then close
  mode       "length" (default: Content-Length), "chunked", or "close" (no length, ended by the close)
  rate       body bytes per second
  skip       the rule ignores the first `skip` requests it matches
  times      the rule applies to this many requests (after the skipped ones), then no more
"""
import argparse
import fnmatch
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

START = time.monotonic()
LOG_LOCK = threading.Lock()
RULES_LOCK = threading.Lock()
RULES = {"mtime": None, "list": [], "seen": {}}


def load_rules(path):
    if not path:
        return []
    try:
        mtime = os.stat(path).st_mtime_ns
    except OSError:
        return []
    if mtime != RULES["mtime"]:
        try:
            with open(path, encoding="utf-8") as f:
                RULES["list"] = json.load(f)
        except (OSError, ValueError):
            RULES["list"] = []
        RULES["mtime"] = mtime
        RULES["seen"] = {}
    return RULES["list"]


def rule_for(path, rules_file):
    with RULES_LOCK:
        for i, rule in enumerate(load_rules(rules_file)):
            if not fnmatch.fnmatchcase(path, rule.get("path", "*")):
                continue
            seen = RULES["seen"].get(i, 0)
            RULES["seen"][i] = seen + 1
            skip = rule.get("skip", 0)
            if seen < skip:
                continue
            if "times" in rule and seen - skip >= rule["times"]:
                continue
            return rule
    return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        fields = [str(int((time.monotonic() - START) * 1000)), self.path]
        fields += ["%s: %s" % (k, v) for k, v in self.headers.items()]
        line = "\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields)
        with LOG_LOCK:
            with open(self.server.log_file, "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def send_body(self, body, rule):
        mode = rule.get("mode", "length")
        cut = rule.get("cut")
        rate = rule.get("rate")
        data = body if cut is None else body[:cut]
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif mode == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        if cut is not None:
            self.close_connection = True
        self.end_headers()
        step = 16384
        for i in range(0, len(data), step):
            piece = data[i:i + step]
            if mode == "chunked":
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            if rate:
                time.sleep(len(piece) / rate)
        if mode == "chunked" and cut is None:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def do_GET(self):
        self.record()
        path = urllib.parse.urlsplit(self.path).path
        rule = rule_for(path, self.server.rules_file)
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        status = rule.get("status")
        if status:
            body = b"loi %d\n" % status
            self.send_response(status)
            if "location" in rule:
                self.send_header("Location", rule["location"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        rel = urllib.parse.unquote(path, errors="strict").lstrip("/")
        parts = rel.split("/")
        target = os.path.join(self.server.root, *parts) if rel else self.server.root
        if ".." in parts or not os.path.isfile(target):
            body = b"khong co\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(target, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_body(body, rule)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--rules")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = os.path.abspath(args.root)
    server.log_file = args.log
    server.rules_file = args.rules
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        # the handshake runs in the request's thread, so one slow client holds up no other
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

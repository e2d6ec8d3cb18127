#!/usr/bin/python3
"""The demo world's game server on python3-websockets: 127.0.0.1, a port the OS picks, ws:// or (with --tls)
wss:// behind a test CA made at start. It speaks the game's frames inside binary WebSocket messages and is scripted
by a scenario file (JSON, below).

Standard output, one line each, flushed:
  PORT <n>                     first line
  CA <path>                    with --tls: the CA file the client must trust (SSL_CERT_FILE)
  CONN <i>                     a client connected (i counts from 1)
  PREAMBLE <i> <hex>           the six bytes a client sent before its first frame
  RECV <i> <cmd> <hex>         each message received: command id 0..65535, then the bytes after it
  LOGIN <i> <name>             a login a "login" rule answered (the name escaped as a Python literal's body)
  SEND <i> <cmd> <length>      each message sent: command id and payload length
  CLOSED <i>                   the connection ended
  ERROR <i> <text>             a broken frame from the client (the connection is then closed)
The same lines also go to --log FILE when given.

Scenario: {"on_connect": [action, ...], "on_message": [{"cmd": N, "times": K, "do": [action, ...]}, ...]}
on_connect runs when a client connects; each on_message rule runs when a message with that command id arrives
(at most `times` times, default unlimited; "cmd": "*" matches any; "match": hex, only when the bytes after the
command id begin with them) and, when the rule has "contains": text, its bytes hold that text's UTF-8 (a request
for one file by its name). A rule with "login": true reads the message's
first field as the player's name (a string) and puts it for "{name}" into the string values of its actions. Each run
is its own task, so a loop that moves units does not hold up the answers. Actions:
  {"wait": ms}
  {"send": cmd, "fields": [[type, value], ...]}   type: u8 i8 u16 i16 i32 i64 str (16-bit length, modified
                                                  UTF-8) bytes (int32 count + hex) raw (hex, no length)
  {"msg": "map_enter", "area", "layer", "x", "y"}                      134
  {"msg": "unit_view", "kind", "id", "uid", "leaving", "resource"}     193
  {"msg": "unit_views", "units": [{kind, id, uid, leaving, resource}]} 194
  {"msg": "unit_update", "kind", "uid", optional "map", "layer", "x", "y" (full coordinates), "move":
     {"angle", "start", "speed", "end": [x, y]}, "hp", "mp", "state", "fifth"}                     195
  {"msg": "unit_event3", "uid", "b", "c"}                              186
  {"msg": "unit_event7", "uid", "b", "c", "d", "e", "f", "g"}          187
  {"msg": "file", "name", "version", "path" (under the scenario's folder) or "hex", "chunk": bytes}
                                                                      2382, one message per chunk
  {"msg": "state_effect", "uid", "state"}                              3287
  {"repeat": n, "every": ms, "do": [action, ...]}   runs the actions n times; inside, a number written as
                                                  {"from": a, "step": b} is a + b * i for the i-th run (from 0)
  {"close": true}  a close frame;  {"drop": true}  the TCP connection closed without one
"""
import argparse
import asyncio
import json
import os
import ssl
import struct
import subprocess
import sys
import tempfile

import websockets

FRAME_START = 0x55
LOG_FILE = None


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
    if LOG_FILE:
        LOG_FILE.write(line + "\n")
        LOG_FILE.flush()


# ---------------------------------------------------------------- frames and messages

def frame(payload):
    """An incoming frame (server to client): "U", the smallest size code that fits, the whole frame's length."""
    for code, width, limit in ((0x43, 1, 0xFF), (0x42, 2, 0xFFFF)):
        if len(payload) + 2 + width <= limit:
            return bytes([FRAME_START, code]) + (len(payload) + 2 + width).to_bytes(width, "big") + payload
    return bytes([FRAME_START, 0x41]) + struct.pack(">i", len(payload) + 6) + payload


class FrameCutter:
    """Cuts the client's frames ("UA", int32 length of the whole frame, payload) out of its byte stream."""

    def __init__(self):
        self.buf = bytearray()
        self.started = False

    def feed(self, data):
        """Returns (preamble or None, [payload, ...], error or None); after an error the stream is unusable."""
        self.buf += data
        preamble = None
        if not self.started and len(self.buf) >= 2:
            # a connect preamble is six bytes without a frame header, sent before the first frame
            if self.buf[:2] != b"UA":
                if len(self.buf) < 6:
                    return None, [], None
                preamble = bytes(self.buf[:6])
                del self.buf[:6]
            self.started = True
        out = []
        while self.started and len(self.buf) >= 6:
            if self.buf[:2] != b"UA":
                return preamble, out, "bad frame start %s" % self.buf[:2].hex()
            length = struct.unpack(">i", self.buf[2:6])[0]
            if length < 8:
                return preamble, out, "frame length %d" % length
            if len(self.buf) < length:
                break
            out.append(bytes(self.buf[6:length]))
            del self.buf[:length]
        return preamble, out, None


def modified_utf8(text):
    out = bytearray()
    for unit in struct.unpack(">%dH" % (len(text.encode("utf-16-be")) // 2), text.encode("utf-16-be")):
        if 0 < unit < 0x80:
            out.append(unit)
        elif unit < 0x800:
            out += bytes([0xC0 | unit >> 6, 0x80 | unit & 0x3F])
        else:
            out += bytes([0xE0 | unit >> 12, 0x80 | unit >> 6 & 0x3F, 0x80 | unit & 0x3F])
    if len(out) > 0xFFFF:
        raise ValueError("string too long")
    return struct.pack(">H", len(out)) + bytes(out)


PACK = {"u8": ">B", "i8": ">b", "u16": ">H", "i16": ">h", "i32": ">i", "i64": ">q"}


def message(cmd, fields):
    out = bytearray(struct.pack(">H", cmd & 0xFFFF))
    for kind, value in fields:
        if kind in PACK:
            out += struct.pack(PACK[kind], value)
        elif kind == "str":
            out += modified_utf8(value)
        elif kind == "bytes":
            data = bytes.fromhex(value) if isinstance(value, str) else bytes(value)
            out += struct.pack(">i", len(data)) + data
        elif kind == "raw":
            out += bytes.fromhex(value)
        else:
            raise ValueError("unknown field type %r" % kind)
    return bytes(out)


def view_record(u):
    kind = u["kind"]
    leaving = bool(u.get("leaving"))
    out = struct.pack(">Bii", (kind & 0x7F) | (0x80 if leaving else 0), u["id"], u["uid"])
    if kind in (3, 5, 6) and not leaving:
        out += struct.pack(">H", u.get("resource", 0))
    return out


def unit_update(a):
    kind = a["kind"]
    head = kind & 7
    body = bytearray(struct.pack(">i", a["uid"]))
    if "x" in a:
        head |= 0x80
        layer = a.get("layer")
        body += struct.pack(">H", (a.get("map", 0) & 0x7FFF) | (0x8000 if layer is not None else 0))
        if layer is not None:
            body += struct.pack(">i", layer)
        body += struct.pack(">HH", a["x"] // 2, a["y"] // 2)
    if "move" in a:
        head |= 0x40
        m = a["move"]
        body += struct.pack(">BiB", m.get("angle", 0) // 2, m.get("start", 0), m.get("speed", 0) // 2)
        if kind in (3, 5, 6):
            end = m.get("end")
            body += struct.pack(">i", -1 if end is None else (end[0] // 2) << 16 | (end[1] // 2))
    if "hp" in a:
        head |= 0x20
        body += struct.pack(">BB", a["hp"], a.get("mp", 0))
    if "state" in a:
        head |= 0x10
        body += struct.pack(">h", a["state"])
    if "fifth" in a:
        head |= 0x08
        body += struct.pack(">B", a["fifth"])
    return struct.pack(">HB", 195, head) + bytes(body)


def world_messages(a, base_dir):
    """The payloads of one "msg" action."""
    m = a["msg"]
    if m == "map_enter":
        return [message(134, [("i32", a["area"]), ("i32", a.get("layer", 0)), ("i32", a["x"]), ("i32", a["y"])])]
    if m == "unit_view":
        return [struct.pack(">H", 193) + view_record(a)]
    if m == "unit_views":
        units = a["units"]
        return [struct.pack(">HB", 194, len(units)) + b"".join(view_record(u) for u in units)]
    if m == "unit_update":
        return [unit_update(a)]
    if m == "unit_event3":
        return [message(186, [("i32", a["uid"]), ("i32", a.get("b", 0)), ("i32", a.get("c", 0))])]
    if m == "unit_event7":
        return [message(187, [("i32", a["uid"]), ("i32", a.get("b", 0)), ("i32", a.get("c", 0)),
                              ("i8", a.get("d", 0)), ("i8", a.get("e", 0)), ("i32", a.get("f", 0)),
                              ("i32", a.get("g", 0))])]
    if m == "state_effect":
        return [message(3287, [("i32", a["uid"]), ("i32", a["state"])])]
    if m == "file":
        if "hex" in a:
            data = bytes.fromhex(a["hex"])
        else:
            path = os.path.realpath(os.path.join(base_dir, a["path"]))
            if not path.startswith(os.path.realpath(base_dir) + os.sep):
                raise ValueError("file outside the scenario's folder: %s" % a["path"])
            with open(path, "rb") as f:
                data = f.read()
        chunk = max(1, a.get("chunk", len(data) or 1))
        out = []
        for offset in range(0, max(len(data), 1), chunk):
            out.append(message(2382, [("str", a["name"]), ("i32", a.get("version", 1)), ("i32", len(data)),
                                      ("i32", offset), ("bytes", data[offset:offset + chunk])]))
        return out
    raise ValueError("unknown msg %r" % m)


def read_modified_utf8(data):
    """The string at the start of data (16-bit length, modified UTF-8); ValueError when it does not fit."""
    if len(data) < 2:
        raise ValueError("no string")
    n = struct.unpack(">H", data[:2])[0]
    if len(data) < 2 + n:
        raise ValueError("string past the message's end")
    raw = data[2:2 + n].replace(b"\xc0\x80", b"\x00")
    return raw.decode("utf-8", errors="replace")


def with_name(value, name):
    """The actions with "{name}" in every string value replaced by the name."""
    if isinstance(value, str):
        return value.replace("{name}", name)
    if isinstance(value, dict):
        return {k: with_name(v, name) for k, v in value.items()}
    if isinstance(value, list):
        return [with_name(v, name) for v in value]
    return value


def resolve(value, i):
    """{"from": a, "step": b} inside a repeat is a + b * i; dicts and lists are walked."""
    if isinstance(value, dict) and set(value) == {"from", "step"} and i is not None:
        return value["from"] + value["step"] * i
    if isinstance(value, dict):
        return {k: resolve(v, i) for k, v in value.items()}
    if isinstance(value, list):
        return [resolve(v, i) for v in value]
    return value


# ---------------------------------------------------------------- the server

class Connection:
    def __init__(self, ws, index, scenario, base_dir):
        self.ws = ws
        self.index = index
        self.scenario = scenario
        self.base_dir = base_dir
        self.counts = {}
        self.tasks = set()

    async def send(self, payload):
        await self.ws.send(frame(payload))
        say("SEND %d %d %d" % (self.index, struct.unpack(">H", payload[:2])[0], len(payload)))

    async def run(self, actions, i=None):
        for raw in actions:
            a = resolve(raw, i)
            if "wait" in a:
                await asyncio.sleep(a["wait"] / 1000.0)
            elif "send" in a:
                await self.send(message(a["send"], [tuple(f) for f in a.get("fields", [])]))
            elif "msg" in a:
                for payload in world_messages(a, self.base_dir):
                    await self.send(payload)
            elif "repeat" in a:
                for k in range(a["repeat"]):
                    await self.run(raw["do"], k)
                    await asyncio.sleep(a.get("every", 0) / 1000.0)
            elif a.get("close"):
                await self.ws.close()
            elif a.get("drop"):
                self.ws.transport.abort()
            else:
                raise ValueError("unknown action %r" % raw)

    def start(self, actions):
        async def guarded():
            try:
                await self.run(actions)
            except websockets.ConnectionClosed:
                pass
            except (ValueError, KeyError, OSError) as e:
                say("ERROR %d scenario: %s" % (self.index, e))
        task = asyncio.ensure_future(guarded())
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    def received(self, payload):
        cmd = struct.unpack(">H", payload[:2])[0]
        say("RECV %d %d %s" % (self.index, cmd, payload[2:].hex()))
        for n, rule in enumerate(self.scenario.get("on_message", [])):
            if rule.get("cmd") not in ("*", cmd):
                continue
            if "contains" in rule and rule["contains"].encode("utf-8") not in payload[2:]:
                continue
            if not payload[2:].hex().startswith(rule.get("match", "").lower()):
                continue
            seen = self.counts.get(n, 0)
            if "times" in rule and seen >= rule["times"]:
                continue
            self.counts[n] = seen + 1
            actions = rule.get("do", [])
            if rule.get("login"):
                try:
                    name = read_modified_utf8(payload[2:])
                except ValueError as e:
                    say("ERROR %d login: %s" % (self.index, e))
                    continue
                say("LOGIN %d %s" % (self.index, name.encode("unicode_escape").decode("ascii")))
                actions = with_name(actions, name)
            self.start(actions)


def make_certificates(folder):
    """A test CA and a certificate for 127.0.0.1 and localhost signed by it, with the openssl tool."""
    def run(*argv):
        subprocess.run(argv, cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for name in ("ca", "server"):
        run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name + ".key")
    run("openssl", "req", "-x509", "-new", "-key", "ca.key", "-out", "ca.pem", "-subj", "/CN=qxn demo CA",
        "-days", "2")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("openssl", "req", "-new", "-key", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


async def main():
    global LOG_FILE
    p = argparse.ArgumentParser(description="the demo world's game server")
    p.add_argument("--scenario", help="scenario file (JSON); none: the server only logs")
    p.add_argument("--log", help="also write the output lines to this file")
    p.add_argument("--tls", action="store_true", help="wss:// with a test CA made at start")
    p.add_argument("--certs", help="folder for the test CA and certificate (default: a temporary one)")
    args = p.parse_args()

    scenario, base_dir = {}, os.getcwd()
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
        base_dir = os.path.dirname(os.path.abspath(args.scenario))
    if args.log:
        LOG_FILE = open(args.log, "a", encoding="utf-8")

    ctx, ca = None, None
    if args.tls:
        folder = args.certs or tempfile.mkdtemp(prefix="qxn-demo-ca-")
        os.makedirs(folder, exist_ok=True)
        ca, cert, key = make_certificates(folder)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)

    count = [0]

    async def handler(ws, path=None):
        count[0] += 1
        conn = Connection(ws, count[0], scenario, base_dir)
        say("CONN %d" % conn.index)
        cutter = FrameCutter()
        conn.start(scenario.get("on_connect", []))
        try:
            async for data in ws:
                if isinstance(data, str):
                    data = data.encode("utf-8")
                preamble, payloads, error = cutter.feed(data)
                if preamble is not None:
                    say("PREAMBLE %d %s" % (conn.index, preamble.hex()))
                for payload in payloads:
                    conn.received(payload)
                if error:
                    say("ERROR %d %s" % (conn.index, error))
                    await ws.close()
                    break
        except websockets.ConnectionClosed:
            pass
        for task in list(conn.tasks):
            task.cancel()
        say("CLOSED %d" % conn.index)

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None, compression=None,
                                ping_interval=None, close_timeout=2) as server:
        say("PORT %d" % next(iter(server.sockets)).getsockname()[1])
        if ca:
            say("CA %s" % ca)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass

#!/usr/bin/python3
"""A raw WebSocket server peer for the bridge's tests, on 127.0.0.1 with a port the OS picks.

It answers the opening handshake with a scripted reply, may send frame bytes right after it (in the same write),
then logs every client frame it reads, one line each, on standard output:
  PORT <n>                      first line
  CONN <i>                      a connection was accepted (i counts from 1)
  REQ <i> <line>                each line of the client's request
  FRAME <i> <opcode> <masked> <hex payload, unmasked>
  CLOSE <i>                     a close frame (also logged as FRAME)
  EOF <i>                       the client closed or dropped the connection
Commands on standard input, one a line, go to the newest connection:
  send <hex>                    writes the bytes
  drop                          closes the connection
"""
import argparse
import base64
import hashlib
import socket
import ssl
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
lock = threading.Lock()
conns = []


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode("latin-1") + GUID).digest()).decode()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(1)
        if not chunk:
            return None
        data += chunk
    return data.decode("latin-1")


def reply_for(kind, key):
    good = accept_value(key)
    if kind == "good":
        return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: %s\r\n\r\n" % good).encode()
    if kind == "upper":
        return ("HTTP/1.1 101 Switching Protocols\r\nUPGRADE: websocket\r\n"
                "SEC-WEBSOCKET-ACCEPT:   %s  \r\n\r\n" % good).encode()
    if kind == "http10":
        return ("HTTP/1.0 101 Switching Protocols\r\nSec-WebSocket-Accept: %s\r\n\r\n" % good).encode()
    if kind == "wrong":
        return b"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"
    if kind == "lower-value":
        return ("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: %s\r\n\r\n" % good.lower()).encode()
    if kind == "missing":
        return b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"
    if kind == "refused":
        return b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
    if kind == "long":
        head = b"HTTP/1.1 101 Switching Protocols\r\nX-Pad: "
        return head + b"a" * (16385 - len(head) - 2) + b"\r\n"
    if kind == "eof":
        return b"HTTP/1.1 101 Switching"
    raise ValueError(kind)


def read_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise EOFError()
        out += chunk
    return out


def serve(conn, i, args):
    try:
        request = read_request(conn)
        if request is None:
            say("EOF %d" % i)
            return
        key = ""
        for line in request.split("\r\n"):
            if line:
                say("REQ %d %s" % (i, line))
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip()
        reply = reply_for(args.reply, key) + bytes.fromhex(args.after)
        conn.sendall(reply)
        if args.reply in ("long", "eof"):
            conn.close()
            return
        if args.stall:
            # never read again: the client's writes back up
            while True:
                time.sleep(1)
        while True:
            b0, b1 = read_exact(conn, 2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(read_exact(conn, 2), "big")
            elif n == 127:
                n = int.from_bytes(read_exact(conn, 8), "big")
            mask = read_exact(conn, 4) if b1 & 0x80 else b"\0\0\0\0"
            data = bytearray(read_exact(conn, n))
            for k in range(n):
                data[k] ^= mask[k & 3]
            say("FRAME %d %d %d %s" % (i, b0 & 0x0F, 1 if b1 & 0x80 else 0, bytes(data).hex()))
            if b0 & 0x0F == 8:
                say("CLOSE %d" % i)
    except (EOFError, OSError, ssl.SSLError):
        pass
    say("EOF %d" % i)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--reply", default="good")
    p.add_argument("--after", default="", help="hex bytes sent in the same write as the reply")
    p.add_argument("--stall", action="store_true", help="stop reading after the handshake")
    p.add_argument("--cert", help="PEM certificate (and --key): serve TLS")
    p.add_argument("--key")
    p.add_argument("--hold-ms", type=int, default=0, help="wait this long before the TLS handshake")
    args = p.parse_args()

    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        ctx.sni_callback = lambda sslobj, name, c: say("SNI %s" % name)

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    say("PORT %d" % srv.getsockname()[1])

    def accept_loop():
        i = 0
        while True:
            conn, _ = srv.accept()
            i += 1
            say("CONN %d" % i)

            def start(conn=conn, i=i):
                if args.hold_ms:
                    time.sleep(args.hold_ms / 1000.0)
                if ctx:
                    try:
                        conn = ctx.wrap_socket(conn, server_side=True)
                    except (OSError, ssl.SSLError) as e:
                        say("TLSFAIL %d %s" % (i, e))
                        say("EOF %d" % i)
                        return
                with lock:
                    conns.append(conn)
                serve(conn, i, args)

            threading.Thread(target=start, daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            conn = conns[-1] if conns else None
        if conn is None:
            continue
        try:
            if words[0] == "send":
                conn.sendall(bytes.fromhex("".join(words[1:])))
            elif words[0] == "drop":
                conn.close()
        except OSError:
            pass


if __name__ == "__main__":
    main()

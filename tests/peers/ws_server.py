#!/usr/bin/python3
"""A WebSocket server on python3-websockets for the bridge's tests, on 127.0.0.1 with a port the OS picks.

Standard output, one line each:
  PORT <n>              first line
  SNI <name>            the server name a TLS client sent (wss only; "SNI None" without one)
  MSG <length> <sha1>   each message received
  CLOSED <code>         the client closed the connection (1005: a close frame without a status code)
Modes: echo (each message back), flood (--count messages of --size bytes, then echo), drop (TCP closed right
after the handshake).
"""
import argparse
import asyncio
import hashlib
import ssl
import sys

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", default="echo", choices=["echo", "flood", "drop"])
    p.add_argument("--count", type=int, default=0)
    p.add_argument("--size", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    args = p.parse_args()

    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        ctx.sni_callback = lambda sslobj, name, c: say("SNI %s" % name)

    async def handler(ws, path=None):
        if args.mode == "drop":
            ws.transport.abort()
            return
        if args.mode == "flood":
            for k in range(args.count):
                await ws.send(bytes([k & 0xFF]) * args.size)
        try:
            async for message in ws:
                data = message.encode("utf-8") if isinstance(message, str) else message
                say("MSG %d %s" % (len(data), hashlib.sha1(data).hexdigest()))
                await ws.send(data)
        except websockets.ConnectionClosed:
            pass
        say("CLOSED %s" % ws.close_code)

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, max_size=None, compression=None,
                                ping_interval=None) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        say("PORT %d" % port)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass

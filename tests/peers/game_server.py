#!/usr/bin/python3
"""A game server stand-in on python3-websockets, on 127.0.0.1 with a port the OS picks, for the game connection's
tests. It speaks the game's frames only as bytes: the test composes them.

Standard output, one line each:
  PORT <n>            first line
  CONN <i>            a WebSocket handshake was accepted (i counts from 1)
  RECV <i> <hex>      each message received from the client, as hex
  CLOSED <i>          the connection ended
Commands on standard input, one a line, to the newest connection:
  send <hex> [<hex> ...]   one message per argument
  flood <n> <hex>          n messages of the same bytes
  close                    a close frame
  drop                     the TCP connection is closed without a close frame
"""
import asyncio
import sys
import threading

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main():
    loop = asyncio.get_running_loop()
    conns = []

    async def handler(ws, path=None):
        conns.append(ws)
        i = len(conns)
        say("CONN %d" % i)
        try:
            async for message in ws:
                data = message.encode("utf-8") if isinstance(message, str) else message
                say("RECV %d %s" % (i, data.hex()))
        except websockets.ConnectionClosed:
            pass
        say("CLOSED %d" % i)

    async def command(words):
        if not conns:
            return
        ws = conns[-1]
        try:
            if words[0] == "send":
                for h in words[1:]:
                    await ws.send(bytes.fromhex(h))
            elif words[0] == "flood":
                data = bytes.fromhex(words[2])
                for _ in range(int(words[1])):
                    await ws.send(data)
            elif words[0] == "close":
                await ws.close()
            elif words[0] == "drop":
                ws.transport.abort()
        except websockets.ConnectionClosed:
            pass

    def read_stdin():
        for line in sys.stdin:
            words = line.split()
            if words:
                asyncio.run_coroutine_threadsafe(command(words), loop)

    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None, compression=None,
                                ping_interval=None) as server:
        say("PORT %d" % next(iter(server.sockets)).getsockname()[1])
        threading.Thread(target=read_stdin, daemon=True).start()
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass

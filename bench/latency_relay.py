#!/usr/bin/env python3
"""A loopback TCP relay that makes a local server look as far away as a real shop.

    bench/latency_relay.py --target PORT --rtt-ms 60 [--port 0]

Prints the port it listens on (127.0.0.1) as its first line. Every chunk is delivered half
a round trip after it arrived, in each direction and in order, and a new connection waits one
round trip before its first byte goes through (the TCP handshake). Bandwidth is not limited.
Loopback only: it connects to 127.0.0.1:PORT and nowhere else.
"""

import argparse
import asyncio
import sys
import time

CHUNK = 65536


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk held `delay` seconds from its arrival."""
    queue = asyncio.Queue()

    async def receive():
        while True:
            data = await reader.read(CHUNK)
            await queue.put((time.monotonic() + delay, data))
            if not data:
                return

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), deliver())
    except (ConnectionError, asyncio.IncompleteReadError):
        pass


async def relay(client_reader, client_writer, target, rtt):
    await asyncio.sleep(rtt)  # the handshake
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    for w in (client_writer, server_writer):
        sock = w.get_extra_info("socket")
        if sock is not None:
            import socket

            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    await asyncio.gather(
        pump(client_reader, server_writer, rtt / 2), pump(server_reader, client_writer, rtt / 2)
    )
    for w in (client_writer, server_writer):
        w.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--rtt-ms", type=float, default=60)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    rtt = args.rtt_ms / 1000
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, args.target, rtt), "127.0.0.1", args.port
    )
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)

#!/usr/bin/env python3
"""Holds many connections that make a server wait, until standard input closes.

  hold.py connect HOST PORT COUNT request PATH   a GET, then never read
  hold.py connect HOST PORT COUNT head BYTES     an unterminated head of BYTES
  hold.py connect HOST PORT COUNT body BYTES     a GET with a body of BYTES
  hold.py listen HOST PORT                        accept, never read or answer,
                                                  until killed

connect: opens COUNT connections (receive buffers kept small, so that what a
server has sent stays in its own socket buffers), sends on all of them as far
as the server takes the bytes, prints "ready SENT CLOSED" (connections that
sent everything, connections the server closed), then holds them.
"""
import selectors
import socket
import sys

RCVBUF = 16 << 10
PIECE = 64 << 10


def payload(kind, arg):
    if kind == "request":
        return f"GET {arg} HTTP/1.1\r\nHost: bench\r\n\r\n".encode()
    n = int(arg)
    if kind == "head":
        start = b"GET / HTTP/1.1\r\nHost: bench\r\nX-Pad: "
        return start + b"a" * max(0, n - len(start))
    if kind == "body":
        return f"GET / HTTP/1.1\r\nHost: bench\r\nContent-Length: {n}\r\n\r\n".encode() + b"b" * n
    sys.exit(f"unknown kind {kind}")


def connect(host, port, count, kind, arg):
    data = memoryview(payload(kind, arg))
    sel = selectors.DefaultSelector()
    socks, sent, closed = [], 0, 0
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RCVBUF)
        s.connect((host, port))
        s.setblocking(False)
        socks.append(s)
        sel.register(s, selectors.EVENT_WRITE, [0])
    # Send until every connection has sent all or was closed, or until the
    # server has stopped taking bytes for a while (it holds them unread).
    while sel.get_map():
        events = sel.select(timeout=2.0)
        if not events:
            break
        for key, _ in events:
            s, off = key.fileobj, key.data
            try:
                off[0] += s.send(data[off[0]:off[0] + PIECE])
            except (BrokenPipeError, ConnectionResetError):
                closed += 1
                sel.unregister(s)
                continue
            if off[0] >= len(data):
                sent += 1
                sel.unregister(s)
    print(f"ready {sent} {closed}", flush=True)
    sys.stdin.read()


def listen(host, port):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, port))
    srv.listen(4096)
    held = []
    while True:
        conn, _ = srv.accept()
        held.append(conn)


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "listen":
        listen(host, port)
    else:
        connect(host, port, int(sys.argv[4]), sys.argv[5], sys.argv[6])


if __name__ == "__main__":
    main()

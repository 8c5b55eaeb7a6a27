#!/usr/bin/env python3
"""Holds idle keep-alive connections to a server.

  idle_clients.py HOST PORT COUNT [partial]

Opens COUNT connections, sends one GET on each and reads its answer (so each
connection has been through a request and now waits idle), prints "ready",
then holds them until standard input closes. With "partial", each connection
instead sends the start of a request header and stops there.
"""
import socket
import sys


def main():
    host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    partial = len(sys.argv) > 4 and sys.argv[4] == "partial"
    request = b"GET / HTTP/1.1\r\nHost: bench\r\n" + (b"" if partial else b"\r\n")
    socks = []
    for _ in range(count):
        s = socket.create_connection((host, port))
        s.sendall(request)
        socks.append(s)
    for s in socks if not partial else []:
        data = b""
        while b"\r\n\r\n" not in data or not data.endswith(b"Hello, World!\n"):
            chunk = s.recv(4096)
            if not chunk:
                sys.exit("connection closed early")
            data += chunk
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()

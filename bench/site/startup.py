#!/usr/bin/env python3
"""Start-up time and resident memory of a server.

    startup.py COUNT PORT CWD -- COMMAND...

Starts COMMAND COUNT times (one at a time, in CWD). Each time measures the
wall time from just before exec until the first HTTP answer to "GET /" on
127.0.0.1:PORT, then the resident memory of the process and its children
once it answers, and stops it. Prints "median_ms rss_kib" (medians).
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import time


def answer(port):
    """The status line of one GET / or None when nothing answers yet."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        return None
    with s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
        data = b""
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                return None
            data += chunk
        return data.split(b"\r\n", 1)[0]


def rss_kib(pid):
    total = 0
    pids = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            pids += [int(p) for p in f.read().split()]
    except OSError:
        pass
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one(port, cwd, cmd):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            if answer(port) is not None:
                elapsed = time.monotonic() - start
                break
            if proc.poll() is not None:
                raise SystemExit(f"{cmd[0]} ended with status {proc.returncode} before answering")
            if time.monotonic() - start > 10:
                raise SystemExit(f"{cmd[0]} did not answer within 10 s")
            time.sleep(0.0005)
        time.sleep(0.2)  # let workers and threads settle before reading memory
        return elapsed, rss_kib(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    if len(sys.argv) < 5 or sys.argv[4] != "--":
        raise SystemExit(__doc__)
    count, port, cwd, cmd = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[5:]
    times, rss = [], []
    for _ in range(count):
        t, r = one(port, cwd, cmd)
        times.append(t * 1000)
        rss.append(r)
    print(f"{statistics.median(times):.2f} {statistics.median(rss):.0f}")


if __name__ == "__main__":
    os.environ.setdefault("LC_ALL", "C")
    main()

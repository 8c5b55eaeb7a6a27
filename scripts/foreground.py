#!/usr/bin/env python3
"""Runs a command as the terminal's foreground process group.

    python3 scripts/foreground.py COMMAND [ARG...]

Ctrl-C then reaches the command and what it started, not the program that
started this one: make, which on an interrupt reports an error and exits
non-zero even when the command itself ends cleanly. Without a terminal, or when
started in the background, the command is simply run. Exits with the command's status (128 + N when it was
ended by signal N)."""
import os
import signal
import sys


def main():
    cmd = sys.argv[1:]
    if not cmd:
        sys.exit(__doc__)
    try:
        tty = os.open("/dev/tty", os.O_RDWR)
        before = os.tcgetpgrp(tty)
    except OSError:
        os.execvp(cmd[0], cmd)
    if before != os.getpgrp():  # started in the background: leave the terminal be
        os.close(tty)
        os.execvp(cmd[0], cmd)
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        # A background group may take the terminal only with SIGTTOU ignored.
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(tty, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.close(tty)
        os.execvp(cmd[0], cmd)
    try:
        os.setpgid(pid, pid)  # whichever of the two runs first
    except OSError:
        pass
    while True:
        try:
            _, status = os.waitpid(pid, 0)
            break
        except InterruptedError:
            continue
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    try:
        os.tcsetpgrp(tty, before)
    except OSError:
        pass
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs an editing session in a pseudo-terminal of 80 x 25: starts COMMAND,
waits until the editing screen stands (the oil question drawn, the cursor shown
at the gold entry), types KEYS (Python escapes: \\r is Enter) and waits for the
end. Fails unless the exit status is STATUS and every TEXT appeared on the
terminal.
  pty_edit.py [--status STATUS] [--text TEXT]... KEYS COMMAND...
The command runs in its own session with the pty as its controlling terminal,
so that a chroot or setpriv in COMMAND keeps it."""

import argparse
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

TIMEOUT = 60.0  # seconds; a run that works takes well under one


def fail(message, output):
    tail = bytes(output[-600:]).decode("utf-8", "replace")
    print("FAIL: %s\nthe terminal's last bytes: %r" % (message, tail))
    sys.exit(1)


def read_until(fd, output, wanted, deadline):
    while wanted not in output:
        left = deadline - time.monotonic()
        if left <= 0:
            fail("no %r on the terminal" % wanted, output)
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                fail("the terminal closed before %r appeared" % wanted, output)
            output += chunk


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--text", action="append", default=[])
    parser.add_argument("keys")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    keys = args.keys.encode().decode("unicode_escape").encode("latin-1")

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(args.command[0], args.command)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    deadline = time.monotonic() + TIMEOUT
    output = bytearray()
    read_until(fd, output, "Wieviel Öl ? (0-800000)".encode(), deadline)
    read_until(fd, output, b"\x1b[?25h", deadline)
    os.write(fd, keys)
    while True:
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            fail("the program did not end after the keys", output)
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                output += os.read(fd, 65536)
            except OSError:
                pass
    os.close(fd)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != args.status:
        fail("wait status %d, not exit status %d" % (status, args.status), output)
    for text in args.text:
        if text.encode() not in output:
            fail("no %r on the terminal" % text, output)
    print("ok: %s: exit status %d%s" % (" ".join(args.command[-2:]), args.status,
                                        "".join(", %r shown" % t for t in args.text)))


if __name__ == "__main__":
    main()

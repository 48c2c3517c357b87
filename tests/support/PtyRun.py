#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of a given size and kind (TERM, xterm unless --term names
another), as a user's terminal would, and writes everything it drew to a file. Answers a prompt when
one appears (--answer PROMPT ANSWER) and exits with the program's status.

usage: PtyRun.py --columns N --output FILE [--term NAME] [--answer PROMPT ANSWER] -- PROGRAM ARGS...
"""
import argparse
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--columns', type=int, default=80)
    parser.add_argument('--rows', type=int, default=24)
    parser.add_argument('--term', default='xterm')
    parser.add_argument('--output', required=True)
    parser.add_argument('--answer', nargs=2, metavar=('PROMPT', 'ANSWER'))
    parser.add_argument('--timeout', type=float, default=300)
    parser.add_argument('command', nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ['--'] else options.command

    pid, fd = pty.fork()
    if pid == 0:
        # The terminal the caller assumes, not whatever the environment that runs the tests names.
        os.environ['TERM'] = options.term
        os.execv(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', options.rows, options.columns, 0, 0))
    screen = b''
    answered = options.answer is None
    deadline = time.monotonic() + options.timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        screen += chunk
        if not answered and options.answer[0].encode() in screen:
            os.write(fd, options.answer[1].encode() + b'\n')
            answered = True
    with open(options.output, 'wb') as out:
        out.write(screen)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, 'waitstatus_to_exitcode') else status >> 8)


if __name__ == '__main__':
    main()

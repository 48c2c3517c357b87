#!/usr/bin/env python3
"""Starts Linux server programs for the Windows suite, whose tests run under wine and cannot start a Linux
program themselves (a CTest fixture starts and ends this helper natively).

    server-helper.py start DIR   # runs the helper in the background; DIR/port then holds its port
    server-helper.py stop DIR    # ends it and every program it started

A test keeps one connection to the helper and sends one request a line, fields separated by tabs (a
field's own tab, line feed and backslash escaped as \\t, \\n and \\\\):

    start HOST PORT ARGV...   starts ARGV and waits until it accepts on HOST:PORT -> "ok ID" | "error TEXT"
    stop ID                   ends a program this connection started (SIGTERM, SIGKILL after 5 s) -> "ok"
    run ARGV...               runs ARGV to its end, its output thrown away -> "ok STATUS"
    uid                       the user id the programs run as -> "ok UID"

Everything a connection started ends with the connection, so a test that crashes leaves no server behind.
The helper listens on 127.0.0.1 only and runs only what its own test processes ask for.
"""

import os
import re
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time

MAX_LINE = 64 * 1024
START_SECONDS = 20

children_lock = threading.Lock()
children = set()


def unescape(field):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n"}.get(m.group(1), m.group(1)), field)


def accepts(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.settimeout(1)
        try:
            probe.connect((host, port))
            return True
        except OSError:
            return False


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    with children_lock:
        children.discard(process)


def spawn(argv):
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, close_fds=True)
    with children_lock:
        children.add(process)
    return process


class Connection(socketserver.StreamRequestHandler):
    def handle(self):
        started = {}
        try:
            while True:
                line = self.rfile.readline(MAX_LINE + 1)
                if not line or len(line) > MAX_LINE or not line.endswith(b"\n"):
                    break
                fields = [unescape(field) for field in line[:-1].decode("utf-8", "replace").split("\t")]
                reply = self.answer(fields, started)
                self.wfile.write((reply + "\n").encode())
                self.wfile.flush()
        finally:
            for process in started.values():
                stop(process)

    def answer(self, fields, started):
        verb, arguments = fields[0], fields[1:]
        try:
            if verb == "start" and len(arguments) >= 3:
                host, port, argv = arguments[0], int(arguments[1]), arguments[2:]
                process = spawn(argv)
                deadline = time.monotonic() + START_SECONDS
                while time.monotonic() < deadline:
                    if accepts(host, port):
                        started[process.pid] = process
                        return "ok %d" % process.pid
                    if process.poll() is not None:
                        stop(process)
                        print("exited at start with status %d: %s" % (process.returncode, argv), file=sys.stderr,
                              flush=True)
                        return "error %s exited at start (status %d)" % (argv[0], process.returncode)
                    time.sleep(0.025)
                stop(process)
                return "error %s did not listen" % argv[0]
            if verb == "stop" and len(arguments) == 1:
                process = started.pop(int(arguments[0]), None)
                if process is not None:
                    stop(process)
                return "ok"
            if verb == "uid" and not arguments:
                return "ok %d" % os.geteuid()
            if verb == "run" and arguments:
                process = spawn(arguments)
                status = process.wait()
                with children_lock:
                    children.discard(process)
                return "ok %d" % status
        except (OSError, ValueError) as error:
            return "error %s" % str(error).replace("\n", " ")
        return "error unknown request"


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(folder):
    server = Server(("127.0.0.1", 0), Connection)

    def end(*_):
        with children_lock:
            remaining = list(children)
        for process in remaining:
            stop(process)
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    # The port file appears whole, once the helper listens.
    with open(os.path.join(folder, "port.new"), "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.rename(os.path.join(folder, "port.new"), os.path.join(folder, "port"))
    server.serve_forever()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        print("usage: server-helper.py start|stop DIR", file=sys.stderr)
        return 2
    action, folder = sys.argv[1], sys.argv[2]
    pid_file = os.path.join(folder, "pid")
    if action == "serve":
        serve(folder)
        return 0
    if action == "stop":
        try:
            with open(pid_file) as f:
                os.kill(int(f.read()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        for name in ("pid", "port"):
            try:
                os.remove(os.path.join(folder, name))
            except OSError:
                pass
        return 0
    os.makedirs(folder, exist_ok=True)
    for name in ("port", "port.new"):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass
    # Its own session and no inherited output: ctest must not wait for it.
    with open(os.path.join(folder, "helper.log"), "w") as log:
        helper = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", folder],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
                                  close_fds=True)
    with open(pid_file, "w") as f:
        f.write("%d\n" % helper.pid)
    for _ in range(200):
        if os.path.exists(os.path.join(folder, "port")):
            return 0
        if helper.poll() is not None:
            break
        time.sleep(0.05)
    print("the server helper did not start", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

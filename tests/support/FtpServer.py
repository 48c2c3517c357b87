#!/usr/bin/python3
"""An FTP server for the tests: pyftpdlib on a loopback port, serving one folder read-only, with
handler variants that misbehave the way some servers do. Every command it receives and every data
transfer's byte count go to a log file, one line each ("CMD <line>", "SENT <bytes>")."""

import argparse
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

LOG = None


def note(text):
    LOG.write(text + "\n")
    LOG.flush()


class CountingDTPHandler(DTPHandler):
    """Paces each data connection to `rate` bytes a second in small steps (pyftpdlib's own throttle
    sends a second's worth at once), and logs how many bytes it carried, also when it was cut short."""

    rate = 0

    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self._begun = None
        self._wakeup = None

    def use_sendfile(self):
        return False if self.rate else super().use_sendfile()

    def send(self, data):
        if not self.rate:
            return super().send(data)
        now = time.monotonic()
        if self._begun is None:
            self._begun = now
        allowed = int(self.rate * (now - self._begun)) + 16384 - self.tot_bytes_sent
        if allowed <= 0:
            self.del_channel()
            self._wakeup = self.ioloop.call_later(0.01, self._wake, _errback=self.handle_error)
            return 0
        return super().send(data[:min(allowed, 16384)])

    def _wake(self):
        self._wakeup = None
        if not self._closed:
            self.add_channel(events=self.ioloop.WRITE)

    def close(self):
        if self._wakeup is not None and not self._wakeup.cancelled:
            self._wakeup.cancel()
        if not getattr(self, "_counted", False):
            self._counted = True
            note("SENT %d" % self.tot_bytes_sent)
        super().close()


class Handler(FTPHandler):
    dtp_handler = CountingDTPHandler
    cut_after = 0

    def pre_process_command(self, line, cmd, arg):
        note("CMD " + ("PASS ****" if cmd == "PASS" else line))
        super().pre_process_command(line, cmd, arg)


class RestRefused(Handler):
    def ftp_REST(self, line):
        self.respond("502 Command not implemented.")


class RestWrongPosition(Handler):
    def ftp_REST(self, line):
        marker = int(line)
        self._restart_position = marker
        self.respond("350 Restarting at position %d." % (marker + 1000))


class MultiLine(Handler):
    """Multi-line replies as pure-ftpd and proftpd send them, written in pieces, with lines inside a
    reply that start with digits, and a stray reply right behind an expected one."""

    def handle(self):
        self.on_connect()
        pieces = [
            "220---------- Welcome to a test server ----------\r\n220-You are user number 1.\r\n",
            "220-200 lines inside a reply are text\r\n  indented text too\r\n220",
            " Ready.\r\n",
        ]
        # Apart in time, so the client meets a reply cut in the middle of a line.
        for index, piece in enumerate(pieces):
            self.ioloop.call_later(0.05 * index, self.push, piece)

    def handle_auth_success(self, home, password, msg_login):
        # Longer than 75 characters, so pyftpdlib sends "230-<message>" lines and a closing "230 ".
        message = ("Welcome.\r\n 230 indented lines are text, however they begin, and this one is long"
                   "\r\n230-The files here are for tests.")
        super().handle_auth_success(home, password, message)

    def ftp_TYPE(self, line):
        super().ftp_TYPE(line)
        self.push("211 Nothing to see here.\r\n")


class PassiveElsewhere(Handler):
    """Names another loopback address in its passive replies, as a server behind NAT names its
    private one; nothing listens there."""

    masquerade_address = "127.0.0.2"


class DataCut(Handler):
    """Cuts the first transfer's data connection after some bytes and says so with 426; later
    transfers run to their end."""

    cut_done = False

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        super().push_dtp_data(data, isproducer, file, cmd)
        if DataCut.cut_done:
            return
        DataCut.cut_done = True
        handler = self

        def cut(rounds):
            # The data connection may still be on its way when the transfer is asked for.
            channel = handler.data_channel
            if handler._closed or rounds > 4000:
                return
            if channel is not None and channel.tot_bytes_sent >= handler.cut_after:
                channel.close()
                handler.respond("426 Connection closed; transfer aborted.")
            else:
                handler.ioloop.call_later(0.005, cut, rounds + 1)

        self.ioloop.call_later(0.005, cut, 0)


class RetrRefusedLater(DataCut):
    """Cuts the first transfer and refuses every later RETR for good, as a server whose file was withdrawn
    while it was being fetched."""

    served = 0

    def ftp_RETR(self, file):
        if RetrRefusedLater.served > 0:
            self.respond("550 Permission denied.")
            return
        RetrRefusedLater.served += 1
        super().ftp_RETR(file)


class SizeSmaller(Handler):
    """Announces a SIZE 1000 bytes below the file's, then sends the whole file."""

    def ftp_SIZE(self, path):
        self.respond("213 %d" % (self.fs.getsize(path) - 1000))


class SizeLarger(Handler):
    """Announces a SIZE 100000 bytes above the file's; a RETR from its real end or beyond sends nothing
    and ends with 226."""

    def ftp_SIZE(self, path):
        self.respond("213 %d" % (self.fs.getsize(path) + 100000))

    def ftp_RETR(self, file):
        self._restart_position = min(self._restart_position, self.fs.getsize(file))
        return super().ftp_RETR(file)


HANDLERS = {
    "normal": Handler,
    "rest502": RestRefused,
    "restwrong": RestWrongPosition,
    "multiline": MultiLine,
    "elsewhere": PassiveElsewhere,
    "cut426": DataCut,
    "retr550later": RetrRefusedLater,
    "sizesmaller": SizeSmaller,
    "sizelarger": SizeLarger,
}


def main():
    global LOG
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", default="normal", choices=sorted(HANDLERS))
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--rate", type=int, default=0, help="bytes a second per data connection")
    parser.add_argument("--max-per-ip", type=int, default=0)
    parser.add_argument("--cut-after", type=int, default=65536)
    args = parser.parse_args()
    LOG = open(args.log, "a", buffering=1)

    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm="elr")
    else:
        authorizer.add_anonymous(args.root, perm="elr")
    handler = HANDLERS[args.mode]
    handler.authorizer = authorizer
    handler.cut_after = args.cut_after
    CountingDTPHandler.rate = args.rate
    server = FTPServer((args.host, args.port), handler)
    server.max_cons = 256
    server.max_cons_per_ip = args.max_per_ip
    note("READY")
    try:
        server.serve_forever(timeout=0.2, blocking=True, handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())

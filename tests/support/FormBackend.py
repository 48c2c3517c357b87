#!/usr/bin/python3
"""A small web application for the browser tests, on a loopback port.

Usage: FormBackend.py <port> <expected body>
  GET  /form         a page with a form whose fields are not in alphabetical order (POST to /export)
  POST /export       the export file (an attachment) only for exactly the expected body, 400 otherwise
  GET  /once/NAME    a file served once: later requests for the same NAME get 410, as a one-time link does
"""
import http.server
import socketserver
import sys
import threading

EXPORT = bytes((i * 7 + 3) % 251 for i in range(200 * 1024))
ONCE = bytes((i * 13 + 5) % 241 for i in range(600 * 1024))
FORM = """<!DOCTYPE html><html><head><title>Export</title></head><body>
<form method="post" action="/export">
<input name="zeta" value="last letter"><input name="alpha" value="a&amp;b"><input name="mid" value="é 1">
<input name="alpha" value="second"><textarea name="notes">one
two</textarea>
<button type="submit" id="go" name="action" value="export">Export</button>
</form></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    served = set()
    lock = threading.Lock()
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/form":
            self.reply(200, FORM.encode(), "text/html; charset=utf-8")
        elif self.path.startswith("/once/"):
            with Handler.lock:
                first = self.path not in Handler.served
                Handler.served.add(self.path)
            if first:
                self.reply(200, ONCE, extra=[("Content-Disposition", "attachment; filename=once.bin")])
            else:
                self.reply(410, b"gone", "text/plain")
        else:
            self.reply(404, b"none", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if self.path == "/export" and body == EXPECTED:
            self.reply(200, EXPORT, "text/csv", [("Content-Disposition", "attachment; filename=export.csv")])
        else:
            self.reply(400, b"bad body", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    global EXPECTED
    EXPECTED = sys.argv[2].encode()
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()

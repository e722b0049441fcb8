#!/usr/bin/python3
"""A model host on 127.0.0.1 for the model download tests.

usage: fake_model_host.py <directory>
Prints the chosen port on its first line. Paths:
  /files/<name>     the file, with Content-Length
  /redirect/<name>  302 to /files/<name>
  /nolength/<name>  the file without Content-Length (ends by closing)
  /broken/<name>    announces twice the file's length, sends it, closes
  /empty            200 with an empty body
  /missing          404 with a body
  /noloc            302 without a Location, with a body
  /slow/<name>      sends one byte, waits until <directory>/release exists,
                    then the rest
"""
import http.server
import os
import sys
import time

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def read(self, name):
        with open(os.path.join(ROOT, name), "rb") as f:
            return f.read()

    def send_body(self, status, body, length=None, extra=()):
        self.send_response(status)
        for key, value in extra:
            self.send_header(key, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        parts = self.path.strip("/").split("/", 1)
        kind, name = parts[0], parts[1] if len(parts) > 1 else ""
        if kind == "files":
            body = self.read(name)
            self.send_body(200, body, len(body))
        elif kind == "redirect":
            self.send_body(302, b"moved", 5, [("Location", "/files/" + name)])
        elif kind == "nolength":
            self.close_connection = True
            self.send_body(200, self.read(name))
        elif kind == "broken":
            self.close_connection = True
            body = self.read(name)
            self.send_body(200, body, 2 * len(body) + 1)
        elif kind == "empty":
            self.send_body(200, b"", 0)
        elif kind == "noloc":
            self.send_body(302, b"nowhere", 7)
        elif kind == "slow":
            body = self.read(name)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:1])
            self.wfile.flush()
            deadline = time.time() + 20
            while not os.path.exists(os.path.join(ROOT, "release")) and time.time() < deadline:
                time.sleep(0.01)
            self.wfile.write(body[1:])
        else:
            self.send_body(404, b"not here", 8)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()

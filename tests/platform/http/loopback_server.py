"""A small HTTP server on 127.0.0.1 for the client and updater tests.

Prints its port on the first line of stdout, then serves until stdin closes:
  GET  /files/<name>           a file of the served directory (Content-Length)
  GET  /stream/<name>          the same file without Content-Length, in 3 pieces
  ANY  /echo                   {"method", "path", "headers": [[name, value]...], "body"}
  GET  /status/<code>          that status with a short body
  GET  /redirect/<path>        302 to /<path>
  GET  /stall                  headers and one byte, then nothing for 30 s
  GET  /count                  how many requests came before this one
"""
import http.server
import json
import os
import sys
import threading
import time

served_dir = sys.argv[1] if len(sys.argv) > 1 else "."
requests_seen = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type="application/octet-stream", length=True):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        global requests_seen
        path = self.path.split("?", 1)[0]
        with lock:
            count = requests_seen
            if path != "/count":
                requests_seen += 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/echo":
            out = {"method": self.command, "path": self.path,
                   "headers": [[k, v] for k, v in self.headers.items()],
                   "body": body.decode("utf-8", "replace")}
            return self.reply(200, json.dumps(out).encode(), "application/json")
        if path == "/count":
            return self.reply(200, str(count).encode(), "text/plain")
        if path.startswith("/status/"):
            return self.reply(int(path[len("/status/"):]), b"error page", "text/plain")
        if path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", "/" + path[len("/redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(30)
            return
        for prefix in ("/files/", "/stream/"):
            if path.startswith(prefix):
                name = os.path.basename(path[len(prefix):])
                try:
                    with open(os.path.join(served_dir, name), "rb") as f:
                        data = f.read()
                except OSError:
                    return self.reply(404, b"not found", "text/plain")
                if prefix == "/files/":
                    return self.reply(200, data)
                self.close_connection = True
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                third = max(1, len(data) // 3)
                for piece in (data[:third], data[third:2 * third], data[2 * third:]):
                    self.wfile.write(piece)
                    self.wfile.flush()
                    time.sleep(0.05)
                return
        self.reply(404, b"not found", "text/plain")

    do_GET = do_POST = do_PUT = handle_any


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that give up early (the stall test) are expected


server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()

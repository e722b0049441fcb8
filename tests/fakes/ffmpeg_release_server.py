#!/usr/bin/python3
"""Serves a directory on 127.0.0.1 for the ffmpeg installer tests.

usage: ffmpeg_release_server.py <directory> <request log>
Prints the chosen port on its first line; appends each request path to the
log so a test can count downloads.
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2], "a") as log:
            log.write(self.path + "\n")
        super().do_GET()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()

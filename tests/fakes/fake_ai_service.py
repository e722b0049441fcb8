#!/usr/bin/python3
"""A stand-in for the remote AI service, for tests. Python standard library only.

Listens on 127.0.0.1 (port 0 unless --port is given) and prints "PORT <n>" as
its first line once it accepts connections. Serves:

  POST <prefix>/embeddings    {"request_type", "image_bytes", "text"} ->
                              {"result": [[1152 floats], ...]}: one vector for a
                              text request, one per image otherwise. Vectors are
                              deterministic: the same text or image bytes always
                              give the same vector.
  POST <prefix>/embed_faces   {"image_bytes"} -> {"result": [{"embeddings",
                              "face_bboxes"}, ...]}: one element per image with
                              `faces_per_image` faces (default 1).
  POST <prefix>/reimagine     {"image_bytes", "prompt", "rewrite", "aspect_ratio"}
                              -> {"image": base64 PNG, "prompt"}: an RGB picture
                              of `width` x `height` (default 64 x 48) whose
                              pixels depend on the request's picture, and the
                              prompt as sent, prefixed "Improved: " when
                              `rewrite` is true. A request whose image_bytes is
                              not base64 is answered 422.
  GET  any path registered with /_control/files: the file's bytes (model
                              downloads), optionally without Content-Length or
                              through a redirect.

Control (JSON bodies):
  POST /_control/script   {"path": "/embeddings", "responses": [entry, ...]}
                          queues scripted answers for the next requests to that
                          path (the prefix is ignored), used in order. An entry
                          may hold: "status" (default 200), "body" (raw text
                          sent as is), "json" (an object sent as the body),
                          "delay_ms" (wait before answering), "count" (number of
                          vectors/elements instead of one per input), "dim"
                          (vector length, default 1152), "faces" (faces per
                          image), "drop" (close the connection without answer).
  POST /_control/config   {"faces_per_image": n, "face_box": [x0, y0, x1, y1]}
                          (the first face's box, default [10, 20, 110, 220];
                          face j adds j to every number); or "face_colour":
                          [r, g, b], and the first box of each picture is the
                          one around that colour's pixels in the picture sent,
                          in fractions of its size, as a real service finds a
                          face where it is in the picture it was given
  POST /_control/files    {"/models/x.onnx": {"path": "/abs/file",
                          "no_length": bool, "redirect_to": "/other"}}
  POST /_control/fault    {"entry": entry or null}: while set, every request to
                          a service path with no scripted answer queued is
                          answered as `entry` says (a lasting fault: e.g.
                          {"drop": true} for a service that is down); null ends it
  POST /_control/reset    forgets scripts, files, config, fault and recorded requests
  GET  /_control/requests every request so far (control ones excluded), in
                          arrival order: {"method", "path", "headers" (name ->
                          list of values, names lower-case), "body", "response",
                          "time" (arrival, monotonic seconds)}
"""

import argparse
import base64
import binascii
import hashlib
import json
import random
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIM = 1152

state_lock = threading.Lock()
state = {"scripts": {}, "files": {}, "config": {}, "requests": []}


def vector_for(seed: bytes, dim: int = DIM):
    rng = random.Random(int.from_bytes(hashlib.sha256(seed).digest()[:8], "big"))
    return [round(rng.uniform(-1.0, 1.0), 6) for _ in range(dim)]


def endpoint_of(path: str) -> str:
    for name in ("/embeddings", "/embed_faces", "/reimagine"):
        if path.endswith(name):
            return name
    return path


def png_bytes(width: int, height: int, seed: bytes) -> bytes:
    """An 8-bit RGB PNG whose pixels follow from `seed`."""
    tint = hashlib.sha256(seed).digest()
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type None
        for x in range(width):
            rows += bytes(((x * 7 + tint[0]) % 256, (y * 13 + tint[1]) % 256, tint[2]))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (len(data).to_bytes(4, "big") + kind + data +
                (zlib.crc32(kind + data) & 0xFFFFFFFF).to_bytes(4, "big"))

    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes((8, 2, 0, 0, 0))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def png_rgb_rows(png: bytes):
    """The rows of an 8-bit RGB, non-interlaced PNG as lists of (r, g, b)."""
    at, idat, width, height = 8, b"", 0, 0
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind, data = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(data[:4], "big"), int.from_bytes(data[4:8], "big")
            if data[8:13] != bytes((8, 2, 0, 0, 0)):
                raise ValueError("only 8-bit RGB PNGs without interlacing")
        elif kind == b"IDAT":
            idat += data
        at += 12 + length
    raw, stride, previous, rows = zlib.decompress(idat), width * 3, bytearray(width * 3), []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up, corner = previous[i], previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        previous = line
    return rows


def box_around(png: bytes, colour):
    """The box [x0, y0, x1, y1] of the pixels near `colour`, in fractions of
    the picture's size; [0, 0, 0, 0] when there are none."""
    rows = png_rgb_rows(png)
    xs, ys = [], []
    for y, row in enumerate(rows):
        for x, pixel in enumerate(row):
            if all(abs(a - b) < 60 for a, b in zip(pixel, colour)):
                xs.append(x)
                ys.append(y)
    if not xs:
        return [0.0, 0.0, 0.0, 0.0]
    width, height = len(rows[0]), len(rows)
    return [min(xs) / width, min(ys) / height, (max(xs) + 1) / width, (max(ys) + 1) / height]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # keep test output quiet
        pass

    def _read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status: int, body: bytes, content_type="application/json", length=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def _headers_map(self):
        out = {}
        for name, value in self.headers.items():
            out.setdefault(name.lower(), []).append(value)
        return out

    # ---- control ----

    def _control(self, body: bytes):
        path = self.path
        payload = json.loads(body or b"null")
        with state_lock:
            if path == "/_control/script":
                queue = state["scripts"].setdefault(endpoint_of(payload["path"]), [])
                queue.extend(payload["responses"])
            elif path == "/_control/config":
                state["config"].update(payload)
            elif path == "/_control/files":
                state["files"].update(payload)
            elif path == "/_control/fault":
                state["fault"] = payload.get("entry")
            elif path == "/_control/reset":
                state.update({"scripts": {}, "files": {}, "config": {}, "requests": [],
                              "fault": None})
            else:
                return self._send(404, b"{}")
        self._send(200, b"{}")

    # ---- service ----

    def _answer_embeddings(self, request, entry):
        images = request.get("image_bytes") or []
        dim = entry.get("dim", DIM)
        if request.get("request_type") == "text":
            seeds = [("text:" + str(request.get("text"))).encode()]
        else:
            seeds = [("image:" + hex_text).encode() for hex_text in images]
        count = entry.get("count", len(seeds))
        seeds = (seeds * (count // max(len(seeds), 1) + 1))[:count] if seeds else \
            [b"extra:%d" % i for i in range(count)]
        return {"result": [vector_for(seed, dim) for seed in seeds]}

    def _answer_faces(self, request, entry):
        images = request.get("image_bytes") or []
        faces = entry.get("faces", state["config"].get("faces_per_image", 1))
        dim = entry.get("dim", DIM)
        result = []
        for hex_text in images:
            boxes, vectors = [], []
            first = state["config"].get("face_box", [10.0, 20.0, 110.0, 220.0])
            if "face_colour" in state["config"]:
                first = box_around(bytes.fromhex(hex_text), state["config"]["face_colour"])
            for j in range(faces):
                boxes.append([v + j for v in first])
                vectors.append(vector_for(("face:%d:" % j + hex_text).encode(), dim))
            result.append({"embeddings": vectors, "face_bboxes": boxes})
        count = entry.get("count", len(result))
        empty = {"embeddings": [], "face_bboxes": []}
        result = (result + [empty] * count)[:count]
        return {"result": result}

    def _answer_reimagine(self, request, entry):
        try:
            picture = base64.b64decode(request.get("image_bytes") or "", validate=True)
        except (binascii.Error, TypeError):
            return None
        prompt = request.get("prompt") or ""
        if request.get("rewrite"):
            prompt = "Improved: " + prompt
        png = png_bytes(entry.get("width", 64), entry.get("height", 48), picture)
        return {"image": base64.b64encode(png).decode("ascii"),
                "prompt": entry.get("prompt", prompt)}

    def do_POST(self):
        body = self._read_body()
        if self.path.startswith("/_control/"):
            return self._control(body)
        endpoint = endpoint_of(self.path)
        with state_lock:
            queue = state["scripts"].get(endpoint) or []
            entry = queue.pop(0) if queue else (state.get("fault") or {})
            record = {"method": "POST", "path": self.path, "headers": self._headers_map(),
                      "body": body.decode("utf-8", "replace"), "response": None,
                      "time": time.monotonic()}
            state["requests"].append(record)
        if entry.get("delay_ms"):
            time.sleep(entry["delay_ms"] / 1000.0)
        if entry.get("drop"):
            self.close_connection = True
            return
        status = entry.get("status", 200)
        if "body" in entry:
            out = entry["body"].encode()
        elif "json" in entry:
            out = json.dumps(entry["json"]).encode()
        elif status >= 400:
            out = b'{"detail": "scripted failure"}'
        else:
            try:
                request = json.loads(body)
            except ValueError:
                return self._send(422, b'{"detail": "request is not JSON"}')
            if endpoint == "/reimagine":
                answer = self._answer_reimagine(request, entry)
                if answer is None:
                    return self._send(422, b'{"detail": "image_bytes is not base64"}')
            else:
                with state_lock:
                    answer = (self._answer_embeddings if endpoint == "/embeddings"
                              else self._answer_faces)(request, entry)
            out = json.dumps(answer).encode()
        with state_lock:
            record["response"] = out.decode("utf-8", "replace")
        self._send(status, out)

    def do_GET(self):
        if self.path == "/_control/requests":
            with state_lock:
                out = json.dumps(state["requests"]).encode()
            return self._send(200, out)
        with state_lock:
            entry = state["files"].get(self.path)
            state["requests"].append({"method": "GET", "path": self.path,
                                      "headers": self._headers_map(), "body": "", "response": None})
        if entry is None:
            return self._send(404, b"not found", "text/plain")
        if entry.get("redirect_to"):
            self.send_response(302)
            self.send_header("Location", entry["redirect_to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if entry.get("status", 200) >= 400:
            return self._send(entry["status"], b"failure", "text/plain")
        with open(entry["path"], "rb") as f:
            data = f.read()
        self._send(200, data, "application/octet-stream", length=not entry.get("no_length"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Starts fake_ai_service.py for a Python test and talks to its control
endpoints (the C++ tests use fake_ai_service.h instead)."""

import json
import os
import subprocess
import urllib.request

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_ai_service.py")


class FakeService:
    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVICE], stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("PORT "):
            self.process.kill()
            raise RuntimeError(f"the fake service did not start: {line!r}")
        self.base = f"http://127.0.0.1:{int(line.split()[1])}"

    def control(self, path, payload=None):
        request = urllib.request.Request(
            self.base + path, data=None if payload is None else json.dumps(payload).encode(),
            method="GET" if payload is None else "POST",
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as response:
            return json.loads(response.read() or b"null")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

"""A small W3C WebDriver client over the standard library, and a fixture that
starts WebKitWebDriver with the real Quillory binary in automation mode."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    """One WebDriver session driving one Quillory process."""

    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"{self.base}/session/{self.id}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.read().decode(errors='replace')}") from e

    def execute(self, script, *args):
        return self._request("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._request("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """window.__quillory.invoke → {"ok": result} or {"err": failure}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__quillory.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v}), e => done({err: e}));",
            command, {} if args is None else args)

    def automation(self, message):
        """The automation-only channel: scripted answers and window facts."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.automation.postMessage(arguments[0])"
            ".then(v => done(v), e => done({err: String(e)}));", message)

    def navigate(self, url):
        self._request("POST", "/url", {"url": url})

    def url(self):
        return self._request("GET", "/url")

    def window_rect(self):
        return self._request("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self._request("POST", "/window/rect", {"width": width, "height": height})

    def find_xpath(self, xpath):
        found = self._request("POST", "/elements", {"using": "xpath", "value": xpath})
        return [next(iter(e.values())) for e in found]

    def click(self, element):
        self._request("POST", f"/element/{element}/click", {})

    def body_text(self):
        return self.execute("return document.body ? document.body.innerText : '';")

    def wait_for(self, predicate, timeout=20.0, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.1)


class QuilloryUnderDriver:
    """WebKitWebDriver + Quillory with a fresh XDG_DATA_HOME and a PATH
    without any desktop launcher (so opening a file fails the same way on
    every machine)."""

    def __init__(self, binary):
        self.binary = binary
        self.home = tempfile.mkdtemp(prefix="quillory-e2e-")
        self.data_home = os.path.join(self.home, "data")
        self.empty_bin = os.path.join(self.home, "bin")
        os.makedirs(self.empty_bin)
        self.env = dict(os.environ, XDG_DATA_HOME=self.data_home, HOME=self.home,
                        PATH=self.empty_bin)
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        driver = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
        self.driver = subprocess.Popen([driver, f"--port={self.port}"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait_for_driver()
        self.session = self._new_session()

    @property
    def data_dir(self):
        return os.path.join(self.data_home, "com.lumbrast.client.app")

    def _wait_for_driver(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(f"{self.base}/status", timeout=2):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def _new_session(self):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.binary, "args": ["--automation"]}}}}
        req = urllib.request.Request(f"{self.base}/session", data=json.dumps(caps).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as resp:
            value = json.loads(resp.read())["value"]
        return Session(self.base, value["sessionId"])

    def close(self):
        try:
            req = urllib.request.Request(f"{self.base}/session/{self.session.id}",
                                         method="DELETE")
            urllib.request.urlopen(req, timeout=20).close()
        except OSError:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        shutil.rmtree(self.home, ignore_errors=True)

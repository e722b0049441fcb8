"""A small W3C WebDriver client over the standard library, and a fixture that
starts WebKitWebDriver with the real Quillory binary in automation mode."""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request


# The W3C key of an element reference; key codes of the keys tests press.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
KEY_DELETE = "\ue017"
KEY_CONTROL = "\ue009"
KEY_ENTER = "\ue007"
KEY_ESCAPE = "\ue00c"

# Openings of AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# reports.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def by_text(text, tag="*"):
    """XPath of the elements (of `tag`) whose whole text is `text`."""
    return f"//{tag}[normalize-space(.)='{text}']"


class WebDriverError(Exception):
    pass


def page_was_replacing(error):
    """Whether WebKitWebDriver refused a request only because the page, or an
    element in it, was being replaced at that moment."""
    text = str(error)
    return "stale element reference" in text or '"no such frame"' in text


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

    def call(self, command, args=None):
        """The result of `command`; its failure raises AssertionError."""
        answer = self.invoke(command, args)
        if "err" in answer:
            raise AssertionError(f"{command} failed: {answer['err']}")
        return answer["ok"]

    def add_and_index(self, root, detect_faces=False, indexed=lambda folder: True, timeout=400):
        """Adds `root` as a library folder and waits until it is "ready" with
        every file indexed and `indexed(folder)` holds; answers its record."""
        added = self.call("add_folder", {"folderPath": root, "toOptimize": False,
                                         "detectFaces": detect_faces, "maxSideSize": 1920})

        def ready():
            for f in self.call("list_folders"):
                if f["id"] == added["id"] and f["indexing_status"] == "ready" and \
                        f["indexed_count"] >= f["images_count"] + f["videos_count"] > 0 and \
                        indexed(f):
                    return f
            return None

        return self.wait_for(ready, timeout=timeout, what=f"{root} to be indexed")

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
        # WebKitWebDriver answers a search with "stale element reference" when
        # a match leaves the page while it is being returned, and with "no such
        # frame" when a click's navigation unloads the page during the search:
        # both pass once the page settles, so search again.
        for attempt in range(40):
            try:
                found = self._request("POST", "/elements", {"using": "xpath", "value": xpath})
                return [next(iter(e.values())) for e in found]
            except WebDriverError as e:
                if not page_was_replacing(e) or attempt == 39:
                    raise
                time.sleep(0.05)

    def click(self, element):
        self._request("POST", f"/element/{element}/click", {})

    def click_xpath(self, xpath, what, timeout=60.0):
        """Clicks the first element at `xpath` once there is one. React may
        replace the element between finding and clicking it (a stale
        reference): then it is looked up again."""
        def clicked():
            found = self.find_xpath(xpath)
            if not found:
                return False
            try:
                self.click(found[0])
                return True
            except WebDriverError as e:
                if not page_was_replacing(e):
                    raise
                return False
        self.wait_for(clicked, timeout=timeout, what=what)

    def send_keys(self, element, text):
        self._request("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, name):
        """Saves the window as a PNG: to `name` itself when it is an absolute
        path, else as <name>.png into $QUILLORY_SCREENSHOTS when that is set
        (for looking at the pages); otherwise only checks that one is taken."""
        # The DOM may be ahead of the painted window: let two frames pass.
        self.execute_async("const done = arguments[arguments.length - 1];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        png = base64.b64decode(self._request("GET", "/screenshot"))
        folder = os.environ.get("QUILLORY_SCREENSHOTS")
        path = name if os.path.isabs(name) else \
            os.path.join(folder, name + ".png") if folder else None
        if path:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(png)
        return png

    def shot(self, name):
        """With $QUILLORY_SCREENSHOTS set, keeps the window as <name>.png there
        once every picture of the page has loaded; otherwise does nothing."""
        if os.environ.get("QUILLORY_SCREENSHOTS"):
            self.wait_for(lambda: self.execute(
                "return [...document.images].every(i => i.complete)"), what="pictures")
            self.frames()
            self.screenshot(name)

    def frames(self, count=2):
        """Waits until the page has drawn `count` more frames."""
        self.execute_async("""
            const done = arguments[arguments.length - 1];
            let n = arguments[0];
            const next = () => (--n <= 0 ? done(true) : requestAnimationFrame(next));
            requestAnimationFrame(next);""", count)

    def body_text(self):
        return self.execute("return document.body ? document.body.innerText : '';")

    def record_calls(self):
        """Records the page's own IPC calls from here on (until the next page
        load): see recorded_calls. The bridge object is frozen, but it looks
        the IPC handler up at every call. The page keeps the handler's wrapper
        alive: a collected wrapper would come back without the recorder.
        Called again on the same page, it starts a new record."""
        self.execute("""
            window.__calls = [];
            if (window.__ipc) return;
            const ipc = window.webkit.messageHandlers.ipc;
            window.__ipc = ipc;
            const original = ipc.postMessage.bind(ipc);
            ipc.postMessage = (message) => {
              // The bridge sends the arguments as JSON text.
              const text = typeof message.args === 'string' ? message.args : JSON.stringify(message.args);
              const entry = {command: message.cmd, args: JSON.parse(text)};
              window.__calls.push(entry);
              return original(message).then((text) => {
                // The handler answers the JSON text of the envelope.
                const reply = typeof text === 'string' ? JSON.parse(text) : text;
                entry.count = reply && Array.isArray(reply.ok) ? reply.ok.length : null;
                return text;
              });
            };""")

    def recorded_calls(self, command):
        """The recorded calls of `command`: {"command", "args", "count" (the
        length of a list answer, else null)}, in call order."""
        return [c for c in self.execute("return window.__calls || []") if c["command"] == command]

    def perform(self, *sources):
        self._request("POST", "/actions", {"actions": list(sources)})
        self._request("DELETE", "/actions")

    def press(self, *keys):
        """Presses the keys together (modifiers first) and releases them."""
        down = [{"type": "keyDown", "value": k} for k in keys]
        up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self.perform({"type": "key", "id": "keyboard", "actions": down + up})

    def _clicks(self, element, button, times):
        moves = [{"type": "pointerMove", "duration": 0, "x": 0, "y": 0,
                  "origin": {ELEMENT_KEY: element}}]
        for _ in range(times):
            moves += [{"type": "pointerDown", "button": button},
                      {"type": "pointerUp", "button": button}]
        self.perform({"type": "pointer", "id": "mouse",
                      "parameters": {"pointerType": "mouse"}, "actions": moves})

    def double_click(self, element):
        self._clicks(element, 0, 2)

    def context_click(self, element):
        self._clicks(element, 2, 1)

    def wait_for(self, predicate, timeout=60.0, what="condition"):
        deadline = time.monotonic() + timeout
        while True:
            # A click may have started a navigation: a script or search that
            # spans the unload is refused, and the next try sees the new page.
            try:
                value = predicate()
            except WebDriverError as e:
                if not page_was_replacing(e) or time.monotonic() > deadline:
                    raise
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.1)


class QuilloryUnderDriver:
    """WebKitWebDriver + Quillory with a fresh XDG_DATA_HOME and a PATH
    without any desktop launcher (so opening a file fails the same way on
    every machine)."""

    def __init__(self, binary, extra_env=None, home=None):
        """`home`: an existing home to start in again (its data kept, and left
        in place by close); by default a fresh one, removed by close."""
        self.binary = binary
        self.own_home = home is None
        self.home = tempfile.mkdtemp(prefix="quillory-e2e-") if home is None else home
        self.data_home = os.path.join(self.home, "data")
        self.empty_bin = os.path.join(self.home, "bin")
        os.makedirs(self.empty_bin, exist_ok=True)
        self.env = dict(os.environ, XDG_DATA_HOME=self.data_home, HOME=self.home,
                        PATH=self.empty_bin, **(extra_env or {}))
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        driver = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
        # The program inherits the driver's output; a sanitizer build's
        # reports are looked for in it at close.
        self.reports = os.environ.get("QUILLORY_SANITIZER_LOGS")
        self.output = tempfile.TemporaryFile() if self.reports else None
        self.driver = subprocess.Popen([driver, f"--port={self.port}"], env=self.env,
                                       stdout=self.output or subprocess.DEVNULL,
                                       stderr=subprocess.STDOUT)
        self._wait_for_driver()
        self.session = self._new_session()

    def link_media_tools(self):
        """Puts ffmpeg and ffprobe on the program's otherwise empty PATH."""
        for tool in ("ffmpeg", "ffprobe"):
            os.symlink(shutil.which(tool) or f"/usr/bin/{tool}", os.path.join(self.empty_bin, tool))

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
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)
        self._keep_sanitizer_report()

    def _keep_sanitizer_report(self):
        """Copies the program's output into $QUILLORY_SANITIZER_LOGS when it
        holds a sanitizer report, and fails the test that started it."""
        if self.output is None:
            return
        self.output.seek(0)
        text = self.output.read().decode(errors="replace")
        self.output.close()
        self.output = None
        if not any(marker in text for marker in SANITIZER_MARKERS):
            return
        fd, path = tempfile.mkstemp(prefix="quillory-e2e-", suffix=".log", dir=self.reports)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        raise AssertionError(f"the program reported a sanitizer finding, kept in {path}")


class FakeAiService:
    """tests/fakes/fake_ai_service.py on a free port of 127.0.0.1. `url` is
    the base the program takes from SERVER_URL."""

    def __init__(self):
        script = os.path.join(os.path.dirname(__file__), "..", "fakes", "fake_ai_service.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            self.process.kill()
            raise RuntimeError("the fake AI service did not start")
        self.base = f"http://127.0.0.1:{first[1]}"
        self.url = self.base + "/api"

    def control(self, path, payload):
        """POSTs to one of the service's /_control endpoints."""
        req = urllib.request.Request(self.base + path, data=json.dumps(payload).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as resp:
            return json.loads(resp.read() or b"null")

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.process.stdout.close()


class QuilloryWithFakeService:
    """The program (`app`) with SERVER_URL pointing at its own fake AI
    service (`service`), so that indexing stays on this machine."""

    def __init__(self, binary, extra_env=None):
        self.service = FakeAiService()
        try:
            self.app = QuilloryUnderDriver(binary, {"SERVER_URL": self.service.url,
                                                    **(extra_env or {})})
        except BaseException:
            self.service.close()
            raise

    def close(self):
        self.app.close()
        self.service.close()


class ProgramTestCase(unittest.TestCase):
    """Base of test classes whose tests share one program (`cls.app`) with
    its own fake AI service; skipped without QUILLORY_BIN."""

    @classmethod
    def setUpClass(cls):
        binary = os.environ.get("QUILLORY_BIN", "")
        if not binary:
            raise unittest.SkipTest("QUILLORY_BIN is not set")
        running = QuilloryWithFakeService(binary)
        cls.addClassCleanup(running.close)
        cls.app = running.app
        cls.service = running.service


class RestartTestCase(unittest.TestCase):
    """Base of test classes whose tests stop the program and start it again
    on the same home (its data kept): start() runs it with SERVER_URL at the
    class's fake AI service (`service`) and waits for its first page, stop()
    closes it; each test's home is removed after it. Skipped without
    QUILLORY_BIN."""

    home_prefix = "quillory-e2e-"

    @classmethod
    def setUpClass(cls):
        cls.binary = os.environ.get("QUILLORY_BIN", "")
        if not cls.binary:
            raise unittest.SkipTest("QUILLORY_BIN is not set")
        cls.service = FakeAiService()
        cls.addClassCleanup(cls.service.close)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix=self.home_prefix)
        self.addCleanup(shutil.rmtree, self.home, True)
        self.app = None
        self.addCleanup(self.stop)

    def start(self):
        self.app = QuilloryUnderDriver(self.binary, {"SERVER_URL": self.service.url},
                                       home=self.home)
        self.app.session.wait_for(
            lambda: self.app.session.execute("return document.readyState") == "complete",
            what="the first page")

    def stop(self):
        if self.app is not None:
            self.app.close()
            self.app = None


def start_module_program(extra_env=None):
    """For setUpModule of a module whose tests share one program: the
    QuilloryWithFakeService, its update notice hidden so that no dialog covers
    the pages, ended by a module cleanup (which also runs when the rest of
    setUpModule fails). Skips the module without QUILLORY_BIN."""
    binary = os.environ.get("QUILLORY_BIN", "")
    if not binary:
        raise unittest.SkipTest("QUILLORY_BIN is not set")
    running = QuilloryWithFakeService(binary, extra_env)
    unittest.addModuleCleanup(running.close)
    running.app.session.call("hide_app_update_notification")
    return running


# ffmpeg's generated pictures: different enough to look like a real folder.
PHOTO_SOURCES = ["testsrc2", "mandelbrot", "smptehdbars", "rgbtestsrc", "life", "yuvtestsrc"]


def make_photos(folder, size="1280x853"):
    """One JPEG per source in PHOTO_SOURCES; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, source in enumerate(PHOTO_SOURCES):
        path = os.path.join(folder, f"photo-{i + 1:02d}.jpg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                        "-i", f"{source}=size={size}", "-frames:v", "1", path],
                       check=True, timeout=60)
        paths.append(path)
    return paths

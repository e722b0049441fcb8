"""End-to-end: the real Quillory in WebKitGTK, driven through WebKitWebDriver.

One program instance serves the whole module (starting WebKit is the slow
part); tests that change shared state (the hidden window) restore it.
"""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from webdriver import QuilloryUnderDriver

BINARY = os.environ.get("QUILLORY_BIN", "")
ICON = os.path.join(os.path.dirname(__file__), "..", "..", "config", "icons", "32x32.png")
app = None


def setUpModule():
    global app
    if not BINARY:
        raise unittest.SkipTest("QUILLORY_BIN is not set")
    app = QuilloryUnderDriver(BINARY)
    app.session.wait_for(
        lambda: app.session.execute("return document.readyState") == "complete",
        what="the first page")


def tearDownModule():
    if app is not None:
        app.close()


def asset_url(path):
    return "asset://localhost/" + urllib.parse.quote(path, safe="")


def file_url(path):
    # As the pages write it: each segment like encodeURIComponent.
    return "file://" + "/".join(urllib.parse.quote(part, safe="!~*'()")
                                for part in path.split("/"))


def make_clip(path):
    """A one-second 64x48 MP4."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc=size=64x48:rate=5", "-t", "1", "-pix_fmt", "yuv420p",
                    path], check=True, timeout=60)


def load_video(session, url):
    """Loads a video the way the pages do; its duration, or None when refused."""
    return session.execute_async("""
        const done = arguments[arguments.length - 1];
        const video = document.createElement('video');
        video.onloadedmetadata = () => done(video.duration);
        video.onerror = () => done(null);
        video.src = arguments[0];""", url)


class WindowAndPages(unittest.TestCase):
    def test_window_is_main_at_its_configured_size(self):
        state = app.session.automation({"action": "window_state"})["ok"]
        self.assertEqual(state["title"], "Quillory")
        self.assertEqual((state["width"], state["height"]), (1100, 800))
        rect = app.session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1100, 800))

    def test_window_keeps_its_minimum_size(self):
        s = app.session
        try:
            s.set_window_rect(800, 600)
            rect = s.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (1000, 700))
            s.set_window_rect(1400, 900)  # no upper limit
            rect = s.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (1400, 900))
        finally:
            s.set_window_rect(1100, 800)

    def test_information_page_shows_running_version(self):
        s = app.session
        s.navigate("app://localhost/info")
        s.wait_for(lambda: "Version: 0.7.2" in s.body_text(), what="the version")


class Commands(unittest.TestCase):
    def test_answers_and_rejections(self):
        s = app.session
        cases = [
            ("get_app_settings", {}, {"ok": {"use_local_search": False, "gallery_size": "md"}}),
            ("no_such_command", {}, {"err": "Command no_such_command not found"}),
            ("set_app_key", {}, {"err": "invalid args `appKey` for command `set_app_key`: "
                                        "command set_app_key missing required key appKey"}),
            ("plugin:fs|write_file", {"path": "/tmp/x", "data": [1]},
             {"err": "Command plugin:fs|write_file not allowed by ACL"}),
            ("plugin:app|version", {}, {"ok": "0.7.2"}),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(s.invoke(command, args), expected)

    def test_deeply_nested_arguments_are_answered(self):
        # The page's message handler takes arguments as JSON text, so a page
        # can send any depth; neither the shell's own rows nor the program's
        # commands may spend the process's stack on it.
        s = app.session
        cases = [("plugin:app|version", "bare", {"ok": "0.7.2"}),
                 ("plugin:app|version", "members", {"ok": "0.7.2"}),
                 ("plugin:path|resolve_directory", "members", {"err": "unknown path"}),
                 ("plugin:menu|new", "bare", {"err": "unsupported menu kind: "}),
                 ("get_app_settings", "members",
                  {"ok": {"use_local_search": False, "gallery_size": "md"}})]
        for command, shape, expected in cases:
            with self.subTest(command=command, shape=shape):
                self.assertEqual(s.execute_async("""
                    const done = arguments[arguments.length - 1];
                    const deep = '['.repeat(200000) + ']'.repeat(200000);
                    const args = arguments[1] === 'bare' ? deep
                        : '{"directory":' + deep + ',"options":' + deep + '}';
                    window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args})
                      .then(text => done(JSON.parse(text)), e => done({failed: String(e)}));""",
                                                 command, shape), expected)
        self.assertEqual(s.invoke("plugin:app|version"), {"ok": "0.7.2"})

    def test_failing_command_shows_the_error_modal(self):
        s = app.session
        # Without this, the update check of every page load may fail first
        # (no release server here) and its dialog would cover the page.
        self.assertEqual(s.invoke("hide_app_update_notification"), {"ok": None})
        s.navigate("app://localhost/info")
        button = s.wait_for(lambda: s.find_xpath("//*[normalize-space(text())='Open log file']"),
                            what="the Open log file button")
        s.click(button[0])
        # No desktop launcher is on PATH in this run, so opening the log fails.
        s.wait_for(lambda: "Unable to open log file" in s.body_text(), what="the error modal")
        self.assertIn("Something went wrong", s.body_text())


class PluginCommands(unittest.TestCase):
    def test_read_file_only_after_the_user_picked_it(self):
        s = app.session
        picked = os.path.join(app.home, "mark.png")
        with open(picked, "wb") as f:
            f.write(b"\x89PNG-bytes")
        refused = s.invoke("plugin:fs|read_file", {"path": picked})
        self.assertIn("err", refused)
        s.automation({"action": "answer", "kind": "open", "value": picked})
        self.assertEqual(s.invoke("plugin:dialog|open", {"options": {"multiple": False}}),
                         {"ok": picked})
        self.assertEqual(s.invoke("plugin:fs|read_file", {"path": picked}),
                         {"ok": list(b"\x89PNG-bytes")})

    def test_scripted_dialog_and_menu_answers(self):
        s = app.session
        s.automation({"action": "answer", "kind": "ask", "value": True})
        self.assertEqual(s.invoke("plugin:dialog|ask",
                                  {"message": "%s%n", "title": "Delete", "kind": "warning"}),
                         {"ok": True})
        # Nothing queued: the dialog answers "no" instead of waiting for a click.
        self.assertEqual(s.invoke("plugin:dialog|ask", {"message": "again"}), {"ok": False})

        s.automation({"action": "answer", "kind": "menu", "value": 1})
        chosen = s.execute_async("""
            const done = arguments[arguments.length - 1];
            const q = window.__quillory;
            (async () => {
              const clicks = [];
              const a = await q.invoke('plugin:menu|new', {kind: 'MenuItem',
                  options: {text: 'First', enabled: true},
                  handler: q.transformCallback(() => clicks.push('first'))});
              const b = await q.invoke('plugin:menu|new', {kind: 'MenuItem',
                  options: {text: 'Second', enabled: true},
                  handler: q.transformCallback(() => clicks.push('second'))});
              const menu = await q.invoke('plugin:menu|new', {kind: 'Menu',
                  options: {items: [a, b]}});
              await q.invoke('plugin:menu|popup', {rid: menu[0], kind: 'Menu',
                  window: null, at: null});
              setTimeout(() => done(clicks), 300);
            })();""")
        self.assertEqual(chosen, ["second"])

    def test_home_directory_resolves(self):
        self.assertEqual(app.session.invoke("plugin:path|resolve_directory",
                                            {"directory": "home"}), {"ok": app.home})


class LocalFiles(unittest.TestCase):
    def load_image(self, url):
        """Loads a picture the way the pages do; its width, or None when refused."""
        return app.session.execute_async("""
            const done = arguments[arguments.length - 1];
            const img = new Image();
            img.onload = () => done(img.naturalWidth);
            img.onerror = () => done(null);
            img.src = arguments[0];""", url)

    def fetch_status(self, url):
        """The HTTP status of a fetch that bypasses the page's cache, or None when refused."""
        return app.session.execute_async("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0], {cache: 'no-store'}).then(r => done(r.status), () => done(null));""",
            url)

    def test_pictures_of_a_library_folder_added_while_running(self):
        with open(ICON, "rb") as f:
            png = f.read()
        library = os.path.join(app.home, "library")
        sibling = os.path.join(app.home, "library-other")
        for folder in (library, sibling):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "a.png"), "wb") as f:
                f.write(png)
        # Asked before the folder exists in the catalogue: refused.
        self.assertIsNone(self.load_image(asset_url(os.path.join(library, "a.png"))))
        added = app.session.invoke("add_folder", {"folderPath": library, "toOptimize": False,
                                                  "detectFaces": False, "maxSideSize": 1920})
        self.assertIn("ok", added)
        self.assertEqual(self.load_image(asset_url(os.path.join(library, "a.png"))), 32)
        # A name that merely starts like the library is another folder.
        self.assertIsNone(self.load_image(asset_url(os.path.join(sibling, "a.png"))))

    def test_scope_is_directories_catalogue_kinds_and_follows_deletion(self):
        with open(ICON, "rb") as f:
            png = f.read()
        library = os.path.join(app.home, "library-scope")
        os.makedirs(library, exist_ok=True)
        for name in ("a.png", "b.png", "notes.txt", "notes.png"):
            with open(os.path.join(library, name), "wb") as f:
                f.write(png)
        args = {"toOptimize": False, "detectFaces": False, "maxSideSize": 1920}

        # A file is no library: refused with the not-found texts.
        refused = app.session.invoke("add_folder", dict(args, folderPath=os.path.join(library, "a.png")))
        self.assertEqual(refused["err"]["display_message"], "The specified folder could not be found")

        added = app.session.invoke("add_folder", dict(args, folderPath=library))
        self.assertIn("ok", added)
        self.assertEqual(self.load_image(asset_url(os.path.join(library, "a.png"))), 32)
        # Inside the library, but not a kind of file the catalogue holds.
        self.assertIsNone(self.load_image(asset_url(os.path.join(library, "notes.txt"))))

        self.assertEqual(self.fetch_status(asset_url(os.path.join(library, "b.png"))), 200)

        deleted = app.session.invoke("delete_folder", {"folderId": added["ok"]["id"]})
        self.assertIn("ok", deleted)
        # Out of scope at once: pictures served before and one never asked for
        # (fetched past the page's own cache, which is not ours to police).
        for name in ("a.png", "b.png"):
            with self.subTest(name=name):
                self.assertIsNone(self.fetch_status(asset_url(os.path.join(library, name))))
        self.assertIsNone(self.load_image(asset_url(os.path.join(library, "notes.png"))))

    def test_scope_follows_a_path_change_and_a_file_is_no_new_path(self):
        with open(ICON, "rb") as f:
            png = f.read()
        before = os.path.join(app.home, "library-before")
        after = os.path.join(app.home, "library-after")
        for folder in (before, after):
            os.makedirs(folder, exist_ok=True)
            for name in ("a.png", "b.png"):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(png)
        added = app.session.invoke("add_folder", {"folderPath": before, "toOptimize": False,
                                                  "detectFaces": False, "maxSideSize": 1920})
        self.assertIn("ok", added)
        self.assertEqual(self.fetch_status(asset_url(os.path.join(before, "a.png"))), 200)
        settings = {"folderId": added["ok"]["id"], "toOptimize": False, "maxSideSize": 1920,
                    "detectFaces": False, "nonRepeatingGroups": False}

        refused = app.session.invoke("update_folder_settings",
                                     dict(settings, folderPath=os.path.join(after, "a.png")))
        self.assertEqual(refused["err"]["display_message"],
                         "The specified folder could not be found")
        self.assertIsNone(self.fetch_status(asset_url(os.path.join(after, "a.png"))))

        moved = app.session.invoke("update_folder_settings", dict(settings, folderPath=after))
        self.assertIn("ok", moved)
        # The old location is out of scope at once, a picture served before
        # included; the new one is in.
        for name in ("a.png", "b.png"):
            with self.subTest(name=name):
                self.assertIsNone(self.fetch_status(asset_url(os.path.join(before, name))))
                self.assertEqual(self.fetch_status(asset_url(os.path.join(after, name))), 200)
        self.assertIn("ok", app.session.invoke("delete_folder", {"folderId": added["ok"]["id"]}))

    def test_thumbnails_are_served_and_other_files_are_not(self):
        with open(ICON, "rb") as f:
            png = f.read()
        thumbs = os.path.join(app.data_dir, "thumbnails")
        inside = os.path.join(thumbs, "7 #ü?.png")
        secret = os.path.join(app.home, "secret.png")
        for path in (inside, secret):
            with open(path, "wb") as f:
                f.write(png)
        os.symlink(secret, os.path.join(thumbs, "link.png"))

        self.assertEqual(self.load_image(asset_url(inside)), 32)
        for outside in [secret, os.path.join(thumbs, "..", "..", "..", "secret.png"),
                        os.path.join(thumbs, "link.png"), os.path.join(thumbs, "missing.png")]:
            with self.subTest(path=outside):
                self.assertIsNone(self.load_image(asset_url(outside)))


    def load_video(self, url):
        return load_video(app.session, url)

    def test_file_urls_load_only_videos_of_library_folders(self):
        with open(ICON, "rb") as f:
            png = f.read()
        library = os.path.join(app.home, "videos (1) é")
        sibling = library + "x"
        clips = [os.path.join(folder, "clip one.mp4") for folder in (library, sibling, app.home)]
        for clip in clips:
            make_clip(clip)
        picture = os.path.join(library, "a.png")
        with open(picture, "wb") as f:
            f.write(png)

        inside = file_url(clips[0])
        self.assertIsNone(self.load_video(inside))  # no library holds it yet
        added = app.session.invoke("add_folder", {"folderPath": library, "toOptimize": False,
                                                  "detectFaces": False, "maxSideSize": 1920})
        self.assertIn("ok", added)
        # A reply holding non-ASCII text reaches the page unchanged.
        self.assertTrue(added["ok"]["path"].endswith("videos (1) é"), added["ok"]["path"])
        # The limits change once their new list is compiled.
        duration = app.session.wait_for(lambda: self.load_video(inside), timeout=30,
                                        what="the library's video to load")
        self.assertAlmostEqual(duration, 1.0, delta=0.25)
        for url in (file_url(clips[1]), file_url(clips[2]),
                    file_url(os.path.join(library, "..", "clip one.mp4"))):
            with self.subTest(url=url):
                self.assertIsNone(self.load_video(url))
        # A picture is no video, even inside the library.
        self.assertIsNone(self.load_image(file_url(picture)))

        deleted = app.session.invoke("delete_folder", {"folderId": added["ok"]["id"]})
        self.assertIn("ok", deleted)
        app.session.wait_for(lambda: self.load_video(inside) is None, timeout=30,
                             what="the deleted library's video to be refused")


class Lifecycle(unittest.TestCase):
    def test_data_directory_after_start(self):
        for name in ["data.db", "thumbnails", "logs/app.log", "logs/Quillory.log"]:
            with self.subTest(name=name):
                self.assertTrue(os.path.exists(os.path.join(app.data_dir, name)))

    def test_close_hides_and_a_second_start_shows_the_window(self):
        s = app.session
        s.automation({"action": "close_window"})
        s.wait_for(lambda: not s.automation({"action": "window_state"})["ok"]["visible"],
                   what="the window to hide")
        self.assertEqual(s.invoke("plugin:app|version"), {"ok": "0.7.2"})
        self.assertEqual(s.invoke("no_such_command"), {"err": "Command no_such_command not found"})

        second = subprocess.run([BINARY], env=app.env, timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0)
        s.wait_for(lambda: s.automation({"action": "window_state"})["ok"]["visible"],
                   what="the window to show again")


class StartOnOwnData(unittest.TestCase):
    """Programs of their own, started twice on one data directory."""

    def start(self, home):
        started = QuilloryUnderDriver(BINARY, home=home)
        started.session.wait_for(
            lambda: started.session.execute("return document.readyState") == "complete",
            what="the first page")
        return started

    @staticmethod
    def wait_until_gone(data_dir):
        """Until the program that held the data directory has ended."""
        with open(os.path.join(data_dir, "quillory.lock"), "rb") as lock:
            deadline = time.monotonic() + 30
            while True:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(lock, fcntl.LOCK_UN)
                    return
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)

    def test_first_start_is_clean_and_a_restart_serves_existing_videos(self):
        home = tempfile.mkdtemp(prefix="quillory-e2e-restart-")
        self.addCleanup(shutil.rmtree, home, True)
        clip = os.path.join(home, "videos", "clip.mp4")
        make_clip(clip)

        first = self.start(home)
        try:
            added = first.session.invoke("add_folder", {
                "folderPath": os.path.dirname(clip), "toOptimize": False,
                "detectFaces": False, "maxSideSize": 1920})
            self.assertIn("ok", added)
            first.session.wait_for(lambda: load_video(first.session, file_url(clip)),
                                   timeout=30, what="the video to load")
        finally:
            first.close()
        with open(os.path.join(first.data_dir, "logs", "app.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertNotIn("Failed to open database", log)
        self.wait_until_gone(first.data_dir)

        # The folder is known from the start: its videos play before any
        # folder changes.
        second = self.start(home)
        try:
            self.assertIsNotNone(load_video(second.session, file_url(clip)))
        finally:
            second.close()


if __name__ == "__main__":
    unittest.main()

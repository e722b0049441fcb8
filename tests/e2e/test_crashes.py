"""End-to-end: the real Quillory killed (SIGKILL) while it indexes and while
it optimises, then started again on the same data; and its database held by
another process past the busy timeout.

After each restart the database passes its integrity check, every library
file's content is still in the library (an original moved into "_original"
counts), and the catalogue completes.
"""

import hashlib
import os
import signal
import sqlite3
import subprocess
import time
import unittest

from library import make_pictures
from webdriver import RestartTestCase

BINARY = os.environ.get("QUILLORY_BIN", "")
PICTURES = 24
MANY_PICTURES = 200


def digests(root):
    """SHA-256 of every file below root (thumbnails are not the library's)."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                found.add(hashlib.sha256(f.read()).hexdigest())
    return found


def app_pid(app):
    """The program WebKitWebDriver started for this session."""
    children = subprocess.run(["pgrep", "-P", str(app.driver.pid)], capture_output=True,
                              text=True).stdout.split()
    for pid in children:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if f.read().split(b"\0")[0] == BINARY.encode():
                return int(pid)
    raise AssertionError("the program's process was not found")


class Crashes(RestartTestCase):
    home_prefix = "quillory-e2e-crash-"

    def kill(self):
        os.kill(app_pid(self.app), signal.SIGKILL)
        self.stop()

    def invoke(self, command, args=None):
        return self.app.session.call(command, args)

    def folder(self, folder_id):
        return next(f for f in self.invoke("list_folders") if f["id"] == folder_id)

    def check_after_restart(self, library, before, folder_id):
        self.start()
        database = os.path.join(self.app.data_dir, "data.db")
        with sqlite3.connect(database) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        self.assertEqual(before - digests(library), set(), "library files lost or changed")
        self.app.session.wait_for(
            lambda: (lambda f: f["indexing_status"] == "ready" and
                     f["indexed_count"] >= f["images_count"] > 0)(self.folder(folder_id)),
            timeout=180, what="the catalogue to complete")

    def test_killed_while_indexing(self):
        # Each answer takes a while, so the kill lands inside the indexing.
        self.service.control("/_control/fault", {"entry": {"delay_ms": 400}})
        self.addCleanup(self.service.control, "/_control/fault", {"entry": None})
        library = os.path.join(self.home, "library")
        make_pictures(library, PICTURES)
        before = digests(library)
        self.start()
        folder_id = self.invoke("add_folder", {"folderPath": library, "toOptimize": False,
                                               "detectFaces": False, "maxSideSize": 1920})["id"]
        self.app.session.wait_for(
            lambda: (lambda f: f["indexing_status"] == "processing" and f["images_count"] > 0)(
                self.folder(folder_id)), timeout=120, what="indexing to be under way")
        self.kill()
        self.service.control("/_control/fault", {"entry": None})
        self.check_after_restart(library, before, folder_id)

    def test_killed_while_optimising(self):
        library = os.path.join(self.home, "library")
        make_pictures(library, PICTURES)
        before = digests(library)
        self.start()
        folder_id = self.invoke("add_folder", {"folderPath": library, "toOptimize": True,
                                               "detectFaces": False, "maxSideSize": 1920})["id"]
        self.app.session.wait_for(
            lambda: self.folder(folder_id)["indexing_status"] == "ready", timeout=180,
            what="the first scan to end")
        self.invoke("refresh_folder", {"folderId": folder_id})  # its check optimises

        def optimising():
            return any(name.endswith(".webp") for _, _, names in os.walk(library)
                       for name in names)
        self.app.session.wait_for(optimising, timeout=180, what="optimisation to begin")
        self.kill()
        self.check_after_restart(library, before, folder_id)

    def test_killed_at_any_step_of_optimising_leaves_one_webp_and_one_original(self):
        """Killed three times while the first scan optimises many pictures,
        then left to finish: each picture has one WebP in place (catalogued)
        and its one original in "_original"; no temporary file is left."""
        library = os.path.join(self.home, "library")
        paths = make_pictures(library, MANY_PICTURES)
        stems = {os.path.splitext(os.path.basename(p))[0] for p in paths}
        originals = {os.path.basename(p) for p in paths}
        before = digests(library)

        def optimised():
            return sum(1 for name in os.listdir(library) if name.endswith(".webp"))

        self.start()
        folder_id = self.invoke("add_folder", {"folderPath": library, "toOptimize": True,
                                               "detectFaces": False, "maxSideSize": 1920})["id"]
        for share in (0.2, 0.45, 0.7):
            # Watched without the page: the kill must land amid the work.
            deadline = time.monotonic() + 180
            while optimised() < share * MANY_PICTURES and time.monotonic() < deadline:
                time.sleep(0.002)
            self.kill()
            self.start()  # its start-up scan takes the work up again

        def finished():
            folder = self.folder(folder_id)
            return (folder["indexing_status"] == "ready" and
                    len(os.listdir(os.path.join(library, "_original"))) >= len(originals))
        self.app.session.wait_for(finished, timeout=300, what="optimisation to finish")

        left = []
        for folder, _, names in os.walk(library):
            left += [os.path.join(folder, n) for n in names if n.startswith(".quillory-")]
        self.assertEqual(left, [], "temporary files left behind")
        in_place = {n for n in os.listdir(library) if n != "_original"}
        self.assertEqual(in_place, {stem + ".webp" for stem in stems})
        self.assertEqual(set(os.listdir(os.path.join(library, "_original"))), originals)
        self.assertEqual(before - digests(os.path.join(library, "_original")), set(),
                         "originals lost or changed")
        database = os.path.join(self.app.data_dir, "data.db")
        with sqlite3.connect(database) as db:
            rows = db.execute("SELECT path, is_optimized FROM images").fetchall()
        self.assertEqual(sorted(rows),
                         sorted((os.path.join(library, n), 1) for n in in_place))

    def test_database_held_by_another_process(self):
        self.start()
        library = os.path.join(self.home, "library")
        os.makedirs(library)
        database = os.path.join(self.app.data_dir, "data.db")
        holder = sqlite3.connect(database, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN EXCLUSIVE")
        args = {"folderPath": library, "toOptimize": False, "detectFaces": False,
                "maxSideSize": 1920}
        refused = self.app.session.invoke("add_folder", args)
        self.assertIn("err", refused)
        self.assertTrue(refused["err"]["display_message"])
        self.assertTrue(refused["err"]["action"])
        holder.execute("ROLLBACK")
        added = self.invoke("add_folder", args)
        self.assertEqual(added["path"], library)


if __name__ == "__main__":
    unittest.main()

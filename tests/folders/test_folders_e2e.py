"""End-to-end: a library folder added through the page bridge of the real
program is scanned in the background; list_folders shows it reach "ready"
with its picture counted. A photo edited while the program runs, and one
edited while it is closed, gets its new hash, vector and thumbnail; a photo
removed or renamed leaves no thumbnail behind."""

import hashlib
import os
import shutil
import sqlite3
import struct
import subprocess
import tempfile
import unittest

from webdriver import FakeAiService, QuilloryUnderDriver

BINARY = os.environ.get("QUILLORY_BIN", "")
PICTURE = os.path.join(os.path.dirname(__file__), "..", "..", "config", "icons", "32x32.png")


class AddFolderThroughThePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BINARY:
            raise unittest.SkipTest("QUILLORY_BIN is not set")
        cls.app = QuilloryUnderDriver(BINARY)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_added_folder_becomes_ready_with_its_picture(self):
        s = self.app.session
        library = os.path.join(self.app.home, "Pictures")
        os.makedirs(os.path.join(library, "trip"))
        shutil.copy(PICTURE, os.path.join(library, "trip", "icon.png"))
        with open(os.path.join(library, "notes.txt"), "w") as f:
            f.write("not a picture")

        added = s.invoke("add_folder", {"folderPath": library, "toOptimize": False,
                                        "detectFaces": False, "maxSideSize": 1920})
        self.assertEqual(added["ok"]["path"], library)
        self.assertEqual(added["ok"]["indexing_status"], "processing")

        def ready_folder():
            folders = s.invoke("list_folders")["ok"]
            return folders[0] if folders and folders[0]["indexing_status"] == "ready" else None

        folder = s.wait_for(ready_folder, timeout=60, what="the folder to be ready")
        self.assertEqual(folder["images_count"], 1)
        self.assertEqual(folder["videos_count"], 0)

        refused = s.invoke("add_folder", {"folderPath": "Pictures", "toOptimize": False,
                                          "detectFaces": False, "maxSideSize": 1920})
        self.assertEqual(refused["err"]["display_message"],
                         "The specified folder could not be found")



def write_colour(path, colour, size):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colour}:s={size}", "-frames:v", "1", path],
                   check=True, timeout=60)


def colour_of(jpeg):
    """The strongest channel of the picture's mean colour: red, green or blue."""
    rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", jpeg, "-vf", "scale=1:1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True, timeout=60).stdout
    return ["red", "green", "blue"][max(range(3), key=lambda c: rgb[c])]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class EditsAcrossARestart(unittest.TestCase):
    def setUp(self):
        if not BINARY:
            raise unittest.SkipTest("QUILLORY_BIN is not set")
        self.service = FakeAiService()
        self.addCleanup(self.service.close)
        self.home = tempfile.mkdtemp(prefix="quillory-e2e-edits-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.app = None
        self.addCleanup(self.stop)

    def start(self):
        self.app = QuilloryUnderDriver(BINARY, {"SERVER_URL": self.service.url}, home=self.home)

    def stop(self):
        if self.app is not None:
            self.app.close()
            self.app = None

    def images(self, folder_id):
        return self.app.session.call("list_images", {"folderId": folder_id, "offset": 0,
                                                     "limit": 100})

    def first_of_vector(self, image_id):
        db = sqlite3.connect(os.path.join(self.app.data_dir, "data.db"))
        try:
            db.enable_load_extension(True)
            db.load_extension(os.path.join(os.path.dirname(BINARY), "vec0"))
            row = db.execute("SELECT vector FROM image_embeddings WHERE id = ?",
                             (image_id,)).fetchone()
            return None if row is None else struct.unpack_from("<f", row[0])[0]
        finally:
            db.close()

    def wait_for_content(self, folder_id, path, colour):
        """Waits until the row of `path` holds the file's hash and its
        thumbnail shows `colour`; answers the row."""
        def done():
            for image in self.images(folder_id):
                if image["path"] == path and image["hash"] == sha256(path) and \
                        image.get("thumbnail_path") and colour_of(image["thumbnail_path"]) == colour:
                    return image
            return None
        return self.app.session.wait_for(done, timeout=120, what=f"{path} to show {colour}")

    def test_edits_reach_hash_vector_and_thumbnail_running_or_closed(self):
        library = os.path.join(self.home, "Pictures")
        os.makedirs(library)
        photo = os.path.join(library, "p.jpg")
        write_colour(photo, "red", "320x240")
        write_colour(os.path.join(library, "gone.jpg"), "green", "320x240")
        write_colour(os.path.join(library, "renamed.jpg"), "green", "240x320")
        self.start()
        s = self.app.session
        s.call("hide_app_update_notification")
        folder_id = s.add_and_index(library)["id"]
        red = self.wait_for_content(folder_id, photo, "red")
        red_vector = self.first_of_vector(red["id"])
        self.assertIsNotNone(red_vector)

        # Overwritten while the program runs: the watcher hears it.
        write_colour(photo, "blue", "400x300")
        blue = self.wait_for_content(folder_id, photo, "blue")
        self.assertEqual(blue["id"], red["id"])
        blue_vector = self.first_of_vector(blue["id"])
        self.assertNotEqual(blue_vector, red_vector)

        # Removed and renamed: no thumbnail is left that no row names.
        os.remove(os.path.join(library, "gone.jpg"))
        os.rename(os.path.join(library, "renamed.jpg"), os.path.join(library, "new-name.jpg"))
        thumbnails = os.path.join(self.app.data_dir, "thumbnails")

        def only_rows_have_thumbnails():
            listed = self.images(folder_id)
            paths = sorted(os.path.basename(i["path"]) for i in listed)
            names = {f"{i['id']}.jpg" for i in listed}
            return paths == ["new-name.jpg", "p.jpg"] and set(os.listdir(thumbnails)) == names
        # The removed photo's row waits a minute for its file to come back.
        s.wait_for(only_rows_have_thumbnails, timeout=200, what="the thumbnails to follow the rows")

        # Overwritten while the program is closed: the next start finds it.
        self.stop()
        write_colour(photo, "green", "480x360")
        self.start()
        green = self.wait_for_content(folder_id, photo, "green")
        self.assertEqual(green["id"], red["id"])
        self.assertNotEqual(self.first_of_vector(green["id"]), blue_vector)


if __name__ == "__main__":
    unittest.main()

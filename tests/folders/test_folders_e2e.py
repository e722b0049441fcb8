"""End-to-end: a library folder added through the page bridge of the real
program is scanned in the background; list_folders shows it reach "ready"
with its picture counted."""

import os
import shutil
import unittest

from webdriver import QuilloryUnderDriver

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


if __name__ == "__main__":
    unittest.main()

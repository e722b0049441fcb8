"""End-to-end: the real Quillory when its AI service misbehaves.

For each fault the service answers every request the same wrong way while a
folder is added: the program stays responsive, the folder reaches a final
status, a search fails with a clear message, and once the service behaves
again a refresh fills the vectors.
"""

import os
import unittest

from library import make_pictures
from webdriver import ProgramTestCase

# (name, what the service does with every request)
FAULTS = [
    ("down", {"drop": True}),
    ("failing", {"status": 503}),
    ("garbage", {"body": "<html>not the reply</html>"}),
    ("no vectors", {"count": 0}),
    ("one vector too many", {"count": 2, "faces": 2}),
]
PICTURES = 4


class ServiceFaults(ProgramTestCase):
    def invoke(self, command, args=None):
        return self.app.session.call(command, args)

    def folder(self, folder_id):
        return next(f for f in self.invoke("list_folders") if f["id"] == folder_id)

    def settled(self, folder_id):
        """The folder once its check has ended (a new folder reads "indexing
        started" until its check begins)."""
        def done():
            folder = self.folder(folder_id)
            return folder if folder["indexing_status"] in ("ready", "failed") else None
        return self.app.session.wait_for(done, timeout=120, what="the folder to settle")

    def test_each_fault_leaves_a_working_program_that_recovers(self):
        for name, fault in FAULTS:
            with self.subTest(fault=name):
                self.service.control("/_control/fault", {"entry": fault})
                library = os.path.join(self.app.home, "library " + name)
                make_pictures(library, PICTURES)
                folder_id = self.invoke("add_folder", {
                    "folderPath": library, "toOptimize": False, "detectFaces": True,
                    "maxSideSize": 1920})["id"]

                folder = self.settled(folder_id)
                self.assertEqual(folder["indexing_status"], "ready")
                self.assertEqual(folder["images_count"], PICTURES)
                self.assertEqual(folder["indexed_count"], 0)
                # The catalogue still answers; a search says what went wrong.
                listed = self.invoke("list_images", {"folderId": folder_id, "offset": 0,
                                                     "limit": 10})
                self.assertEqual(len(listed), PICTURES)
                searched = self.app.session.invoke("list_images", {
                    "folderId": folder_id, "offset": 0, "limit": 10,
                    "searchTerm": "a boat " + name})
                self.assertIn("err", searched)
                self.assertTrue(searched["err"]["display_message"])
                self.assertTrue(searched["err"]["action"])

                self.service.control("/_control/fault", {"entry": None})
                self.invoke("refresh_folder", {"folderId": folder_id})
                self.app.session.wait_for(
                    lambda: self.folder(folder_id)["indexed_count"] == PICTURES,
                    timeout=120, what="the vectors to fill")
                found = self.invoke("list_images", {"folderId": folder_id, "offset": 0,
                                                    "limit": 10, "searchTerm": "a boat " + name})
                self.assertEqual(len(found), PICTURES)

    def test_a_slow_service_is_waited_for(self):
        self.service.control("/_control/fault", {"entry": {"delay_ms": 1500}})
        self.addCleanup(self.service.control, "/_control/fault", {"entry": None})
        library = os.path.join(self.app.home, "library slow")
        make_pictures(library, PICTURES)
        folder_id = self.invoke("add_folder", {
            "folderPath": library, "toOptimize": False, "detectFaces": False,
            "maxSideSize": 1920})["id"]
        self.app.session.wait_for(
            lambda: self.folder(folder_id)["indexed_count"] == PICTURES,
            timeout=120, what="the vectors to fill")
        self.assertEqual(self.settled(folder_id)["indexing_status"], "ready")
        found = self.invoke("list_images", {"folderId": folder_id, "offset": 0, "limit": 10,
                                            "searchTerm": "a slow boat"})
        self.assertEqual(len(found), PICTURES)


if __name__ == "__main__":
    unittest.main()

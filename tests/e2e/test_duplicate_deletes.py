"""End-to-end: "Delete selected" on the duplicates page of the real program
when one of the selected images may not go. photo-01.jpg has a byte copy and
a symbolic link to it in the folder, so the three form one cluster; deleting
the copy is allowed, deleting photo-01.jpg is refused (the link would be left
dangling). The dialog then says what the whole action did, and the page loads
the clusters again so the deleted copy's tile is gone.
Set QUILLORY_SCREENSHOTS to a directory to keep the window at 1100x800 and at
the smallest size, 1000x700.
"""

import os
import shutil
import unittest

from webdriver import ProgramTestCase, by_text, make_photos


class DeleteSelectedWithARefusal(ProgramTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.app.session
        s.call("hide_app_update_notification")
        root = os.path.join(cls.app.home, "Pictures")
        photos = make_photos(root, size="960x640")
        cls.photo = photos[0]
        cls.copy = os.path.join(root, "photo-01 copy.jpg")
        cls.link = os.path.join(root, "photo-01 link.jpg")
        shutil.copyfile(cls.photo, cls.copy)
        os.symlink("photo-01.jpg", cls.link)
        # A second cluster, so the page shows more than the one under test.
        shutil.copyfile(photos[1], os.path.join(root, "photo-02 copy.jpg"))
        added = s.invoke("add_folder", {"folderPath": root, "toOptimize": False,
                                        "detectFaces": False, "maxSideSize": 1920})
        assert "ok" in added, added
        cls.folder_id = added["ok"]["id"]
        s.wait_for(lambda: sorted(len(c) for c in s.invoke(
            "get_potential_duplicates", {"folderId": cls.folder_id}).get("ok") or []) == [2, 3],
                   timeout=300, what="the two duplicate clusters")
        cls.ids = {i["path"]: i["id"] for i in s.call("list_images", {
            "folderId": cls.folder_id, "offset": 0, "limit": 100, "searchTerm": ""})}

    def test_the_dialog_says_what_went_and_the_page_loads_again(self):
        s = self.app.session
        s.set_window_rect(1100, 800)
        s.navigate(f"app://localhost/folder/duplicates?id={self.folder_id}")
        s.wait_for(lambda: len(s.find_xpath("//div[@class='duplicates-cluster']")) == 2,
                   what="the clusters")
        s.record_calls()
        copy, photo, link = self.ids[self.copy], self.ids[self.photo], self.ids[self.link]
        for image_id in (copy, photo):
            s.click_xpath(f"//*[@data-id='{image_id}']", f"the tile of {image_id}")
        s.wait_for(lambda: s.execute(
            "return document.querySelectorAll('.gallery-tile-check').length") == 2,
                   what="two selection marks")
        s.automation({"action": "answer", "kind": "ask", "value": True})
        s.click_xpath(by_text("Delete selected", "button"), "Delete selected")

        message = "//*[@id='error-modal-message']"
        s.wait_for(lambda: s.find_xpath(message), what="the dialog")
        self.assertEqual(s.execute("return document.getElementById('error-modal-message').textContent"),
                         "Deleted 1 of 2 images. Kept photo-01.jpg.")
        self.assertEqual(
            s.execute("return document.querySelector('[data-testid=error-action]').textContent"),
            f"photo-01.jpg: This image is the same file as {self.link}; "
            "deleting it would delete that one too.")
        self.assertNotIn("Nothing was deleted", s.body_text())
        self.assertEqual([c["args"] for c in s.recorded_calls("delete_image")],
                         [{"imageId": copy}, {"imageId": photo}])
        self.assertFalse(os.path.exists(self.copy))
        self.assertTrue(os.path.exists(self.photo))
        self.assertTrue(os.path.exists(self.link))

        # The clusters were loaded again: the copy's tile is gone, the kept
        # image stays selected beside its link.
        s.wait_for(lambda: not s.find_xpath(f"//*[@data-id='{copy}']"), what="the copy's tile to go")
        self.assertEqual(len(s.recorded_calls("get_potential_duplicates")), 1)
        self.assertEqual(sorted(s.execute(
            "return [...document.querySelectorAll('.duplicates-cluster')]"
            ".map(r => r.querySelectorAll('.gallery-tile').length)")), [2, 2])
        self.assertEqual(s.execute(
            "return [...document.querySelectorAll('.gallery-tile-check')]"
            ".map(c => Number(c.closest('.gallery-tile').dataset.id))"), [photo])
        self.assertTrue(s.find_xpath(f"//*[@data-id='{link}']"))
        s.shot("duplicates-refused-1100x800")
        s.set_window_rect(1000, 700)
        s.shot("duplicates-refused-1000x700")
        s.set_window_rect(1100, 800)

        # The dialog closes; the page stays usable.
        s.click_xpath(by_text("Close", "button"), "Close")
        s.wait_for(lambda: not s.find_xpath(message), what="the dialog to close")
        s.shot("duplicates-after-refusal-1100x800")
        s.set_window_rect(1000, 700)
        s.shot("duplicates-after-refusal-1000x700")
        s.set_window_rect(1100, 800)


if __name__ == "__main__":
    unittest.main()

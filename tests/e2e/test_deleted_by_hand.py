"""End-to-end: a photo deleted by hand (rm in a terminal, a file manager)
while the real program runs leaves the open gallery within a few seconds,
with the page's own refresh and no reload of the library page: the watcher
hears it go and its row waits out of sight, favourite and collection place
kept, for its file to come back. Put back, it shows again as the same photo.
Set QUILLORY_SCREENSHOTS to a directory to keep the window at 1100x800 and at
the smallest size, 1000x700.
"""

import os
import shutil
import unittest

from webdriver import KEY_ENTER, ProgramTestCase, make_photos


class PhotoDeletedByHand(ProgramTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.app.session
        s.call("hide_app_update_notification")
        cls.root = os.path.join(cls.app.home, "Pictures")
        cls.photos = make_photos(cls.root, size="960x640")
        cls.folder_id = s.add_and_index(cls.root)["id"]

    def listed(self):
        return {i["path"]: i["id"] for i in self.app.session.call("list_images", {
            "folderId": self.folder_id, "offset": 0, "limit": 100, "searchTerm": ""})}

    def tiles(self):
        return self.app.session.execute(
            "return [...document.querySelectorAll(\".gallery-tile[data-kind='image']\")]"
            ".map(t => Number(t.dataset.id))")

    def refresh_page(self):
        """The gallery's own refresh: Enter in its (empty) search box."""
        s = self.app.session
        box = s.find_xpath("//input[@placeholder='Search images...']")[0]
        s.send_keys(box, KEY_ENTER)

    def test_a_deleted_photo_leaves_the_gallery_and_comes_back(self):
        s = self.app.session
        ids = self.listed()
        gone_path = self.photos[0]
        gone = ids[gone_path]
        s.call("add_image_to_favorites", {"imageId": gone})
        s.call("create_collection", {"folderId": self.folder_id, "name": "Trip"})
        trip = s.call("list_collections", {"folderId": self.folder_id, "loadImages": False,
                                           "limit": 10, "offset": 0})[0]["id"]
        s.call("add_image_to_collection", {"collectionId": trip, "imageId": gone})

        s.set_window_rect(1100, 800)
        s.navigate(f"app://localhost/folder?id={self.folder_id}")
        s.wait_for(lambda: sorted(self.tiles()) == sorted(ids.values()), what="every tile")
        s.shot("deleted-by-hand-before-1100x800")

        kept = os.path.join(self.app.home, "kept.jpg")
        shutil.copyfile(gone_path, kept)
        os.remove(gone_path)
        # The watcher's wait and the page's refresh: a few seconds, no reload.
        s.wait_for(lambda: gone not in self.listed().values(), timeout=10,
                   what="the row to leave the listing")
        self.refresh_page()
        s.wait_for(lambda: gone not in self.tiles() and len(self.tiles()) == len(ids) - 1,
                   timeout=5, what="the tile to leave the gallery")
        self.assertEqual(s.call("get_favorite_images",
                                {"folderId": self.folder_id, "offset": 0, "limit": 10}), [])
        members = s.call("list_collections", {"folderId": self.folder_id, "loadImages": True,
                                              "limit": 10, "offset": 0})[0]["images"]
        self.assertEqual(members, [])
        folder = next(f for f in s.call("list_folders") if f["id"] == self.folder_id)
        self.assertEqual(folder["images_count"], len(ids) - 1)
        self.assertTrue(s.execute("return [...document.images].every(i => i.naturalWidth > 0)"),
                        "a broken picture is left in the gallery")
        s.shot("deleted-by-hand-after-1100x800")
        s.set_window_rect(1000, 700)
        s.shot("deleted-by-hand-after-1000x700")
        s.set_window_rect(1100, 800)

        # Put back within the minute (a new file of the same content): the
        # same photo, its favourite kept.
        shutil.copyfile(kept, gone_path)
        s.wait_for(lambda: self.listed().get(gone_path) == gone, timeout=30,
                   what="the photo to come back with its id")
        self.refresh_page()
        s.wait_for(lambda: gone in self.tiles(), timeout=5, what="the tile to come back")
        self.assertEqual([i["id"] for i in s.call("get_favorite_images", {
            "folderId": self.folder_id, "offset": 0, "limit": 10})], [gone])
        s.shot("deleted-by-hand-back-1100x800")


if __name__ == "__main__":
    unittest.main()

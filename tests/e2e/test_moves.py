"""End-to-end: photos renamed or moved inside a library folder, alone or with
their directory, stay the same photos in the real Quillory: while it runs (its
watcher hears the move) and while it is closed (the scan of the next start
finds them again). Their ids, favourites, collection places and vectors stay,
and the AI service is not asked for them again."""

import json
import os
import time
import unittest
import urllib.request

from library import make_pictures
from webdriver import RestartTestCase


class MovedPhotos(RestartTestCase):
    home_prefix = "quillory-e2e-moves-"

    def call(self, command, args=None):
        return self.app.session.call(command, args)

    def vector_requests(self):
        with urllib.request.urlopen(self.service.base + "/_control/requests", timeout=30) as r:
            return sum(1 for q in json.loads(r.read()) if q["path"].endswith("/embeddings"))

    def catalogue(self, folder_id):
        """Path to id of every photo; favourites and the collection's members
        as (id, path) pairs; the folder record."""
        listing = {"folderId": folder_id, "offset": 0, "limit": 1000, "searchTerm": ""}
        photos = {i["path"]: i["id"] for i in self.call("list_images", listing)}
        favourites = sorted((i["id"], i["path"]) for i in self.call(
            "get_favorite_images", {"folderId": folder_id, "offset": 0, "limit": 100}))
        collections = self.call("list_collections", {
            "folderId": folder_id, "loadImages": True, "limit": 100, "offset": 0})
        members = sorted((i["id"], i["path"]) for c in collections for i in c["images"])
        folder = next(f for f in self.call("list_folders") if f["id"] == folder_id)
        return photos, favourites, members, folder

    def wait_for_paths(self, folder_id, paths):
        def arrived():
            photos, _, _, folder = self.catalogue(folder_id)
            return folder["indexing_status"] == "ready" and set(photos) == paths
        self.app.session.wait_for(arrived, timeout=120, what="the moved photos' paths")

    def test_moved_photos_keep_their_ids_memberships_and_vectors(self):
        library = os.path.join(self.home, "library")
        top = make_pictures(library, 2, prefix="top")
        inside = make_pictures(os.path.join(library, "sub"), 2, prefix="in")
        self.start()
        folder_id = self.app.session.add_and_index(library)["id"]
        photos, _, _, _ = self.catalogue(folder_id)
        chosen = [top[0], inside[0]]
        for path in chosen:
            self.call("add_image_to_favorites", {"imageId": photos[path]})
        self.call("create_collection", {"folderId": folder_id, "name": "Trip"})
        trip = self.call("list_collections", {"folderId": folder_id, "loadImages": False,
                                              "limit": 100, "offset": 0})[0]
        for path in chosen:
            self.call("add_image_to_collection", {"collectionId": trip["id"],
                                                  "imageId": photos[path]})
        asked = self.vector_requests()
        chosen_ids = {photos[path] for path in chosen}

        def moved(renames, pause=0):
            """The catalogue expected after renaming (`pause` seconds between
            two renames): the same ids, new paths."""
            expected = dict(photos)
            for n, (old, new) in enumerate(renames):
                if n and pause:
                    time.sleep(pause)
                os.rename(old, new)
                for path in list(expected):
                    if path == old or path.startswith(old + os.sep):
                        expected[new + path[len(old):]] = expected.pop(path)
            return expected

        def check(expected):
            self.wait_for_paths(folder_id, set(expected))
            now, favourites, members, folder = self.catalogue(folder_id)
            self.assertEqual(now, expected)
            kept = sorted((expected_id, path) for path, expected_id in expected.items()
                          if expected_id in chosen_ids)
            self.assertEqual(favourites, kept)
            self.assertEqual(members, kept)
            self.assertEqual(folder["images_count"], len(expected))
            self.assertEqual(folder["indexed_count"], len(expected))
            self.assertEqual(self.vector_requests(), asked, "moved photos were sent again")
            return now

        # While the program runs: its watcher hears both moves.
        photos = check(moved([(top[0], os.path.join(library, "renamed.jpg")),
                              (os.path.join(library, "sub"), os.path.join(library, "sub2"))]))
        # Renamed again within the watcher's wait (a typo fixed), and a folder
        # renamed, then a photo moved out of it: each second move is heard in
        # a later batch than the first one's vanished path.
        in_name = os.path.basename(inside[0])
        photos = check(moved([
            (os.path.join(library, "renamed.jpg"), os.path.join(library, "typo.jpg")),
            (os.path.join(library, "sub2"), os.path.join(library, "sub4")),
            (os.path.join(library, "typo.jpg"), os.path.join(library, "fixed.jpg")),
            (os.path.join(library, "sub4", in_name), os.path.join(library, in_name))], pause=2))
        # Renamed, then refreshed before the watcher reports the new name.
        expected = moved([(os.path.join(library, "fixed.jpg"), os.path.join(library, "again.jpg"))])
        self.call("refresh_folder", {"folderId": folder_id})
        photos = check(expected)
        # While it is closed: the scan of the next start finds them.
        self.stop()
        renames = [(os.path.join(library, "again.jpg"), os.path.join(library, "closed.jpg")),
                   (os.path.join(library, "sub4"), os.path.join(library, "sub3"))]
        expected = moved(renames)
        self.start()
        check(expected)


if __name__ == "__main__":
    unittest.main()

"""End-to-end: the favourites page and the collections pages in the real
window, on a generated library indexed through the fake AI service, with a
stand-in desktop opener that records the exported folder.

One library folder of 44 pictures and one WebM clip. Set
QUILLORY_SCREENSHOTS to a directory to keep a screenshot of every step.
"""

import calendar
import os
import pathlib
import shutil
import unittest

import library
from webdriver import ELEMENT_KEY, start_module_program

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
JAN_1_2024 = calendar.timegm((2024, 1, 1, 0, 0, 0))
DAY = 86400

app = None
invoke = None
folder = {}


def setUpModule():
    global app, invoke
    opener_log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"quillory-opener-{os.getpid()}.log")
    if os.path.exists(opener_log):
        os.remove(opener_log)
    app = start_module_program({"FAKE_OPENER_LOG": opener_log}).app
    invoke = app.session.call
    app.link_media_tools()
    shutil.copy(os.path.join(FAKES, "xdg-open"), os.path.join(app.empty_bin, "xdg-open"))

    root = os.path.join(app.home, "library")
    folder.update(root=root, opener_log=opener_log)
    # One modification day each, the last made the newest.
    for i, path in enumerate(library.make_pictures(root, 44, prefix="p")):
        library.set_mtime(path, JAN_1_2024 + i * DAY)
    clip = os.path.join(root, "clip.webm")
    library.make_webm(clip, seconds=3)
    library.set_mtime(clip, JAN_1_2024 + 100 * DAY)

    folder.update(app.session.add_and_index(root))
    listing = {"folderId": folder["id"], "offset": 0, "limit": 1000, "searchTerm": ""}
    folder["images"] = sorted(invoke("list_images", listing), key=lambda i: -i["modified_at"])
    folder["videos"] = invoke("list_videos", listing)


def contents(directory):
    """Each file of `directory` by name, with its bytes."""
    return {entry.name: pathlib.Path(entry.path).read_bytes() for entry in os.scandir(directory)}


def tearDownModule():
    if folder.get("opener_log") and os.path.exists(folder["opener_log"]):
        os.remove(folder["opener_log"])


class Pages(unittest.TestCase):
    def setUp(self):
        self.s = app.session

    def shot(self, name):
        self.s.shot(name)

    def open(self, route):
        self.s.navigate(f"app://localhost{route}")

    def record(self):
        """Records the page's own calls from here on."""
        self.s.record_calls()

    def calls(self, command):
        return [c["args"] for c in self.s.recorded_calls(command)]

    def tiles(self, selector):
        return self.s.execute(
            "return [...document.querySelectorAll(arguments[0])]"
            ".map(t => `${t.dataset.kind}:${t.dataset.id}`);", selector)

    def count(self, selector):
        return self.s.execute("return document.querySelectorAll(arguments[0]).length", selector)

    def tile(self, selector, kind, item_id):
        return self.s.find_xpath(
            f"//*[contains(@class,'{selector}')][@data-kind='{kind}'][@data-id='{item_id}']")[0]

    def button(self, text):
        return self.s.find_xpath(f"//button[normalize-space(.)='{text}']")[0]

    def no_error_dialog(self):
        self.assertIsNone(self.s.execute(
            "const m = document.querySelector('.error-modal-message');"
            "return m ? m.textContent : null;"))

    def test_a_favourites_come_36_at_a_time(self):
        images = folder["images"][:40]
        for image in images:
            invoke("add_image_to_favorites", {"imageId": image["id"]})
        invoke("add_video_to_favorites", {"videoId": folder["videos"][0]["id"]})
        newest_first = [f"image:{i['id']}" for i in images]

        self.open(f"/folder/favorites?id={folder['id']}")
        self.s.wait_for(lambda: len(self.tiles(".favorite-tile")) == 36, what="the first 36 favourites")
        self.assertEqual(self.tiles(".favorite-tile"), newest_first[:36])
        self.assertIn("Page 1", self.s.body_text())
        self.record()
        self.no_error_dialog()
        self.shot("favorites-01-page-1")

        self.s.click(self.button("Next"))
        self.s.wait_for(lambda: self.tiles(".favorite-tile") == newest_first[36:],
                        what="the second page")
        self.assertIn("Page 2", self.s.body_text())
        self.assertTrue(self.s.execute(
            "return [...document.querySelectorAll('button')].find(b => b.textContent === 'Next').disabled"))
        self.assertEqual([(c["limit"], c["offset"]) for c in self.calls("get_favorite_images")],
                         [(36, 36)])
        self.shot("favorites-02-page-2")

        # "Remove from favorites" (the second entry) on the page's first tile.
        first = newest_first[36].split(":")[1]
        app.session.automation({"action": "answer", "kind": "menu", "value": 1})
        self.s.context_click(self.tile("favorite-tile", "image", first))
        self.s.wait_for(lambda: self.tiles(".favorite-tile") == newest_first[37:],
                        what="the removed favourite to go")
        self.assertEqual(self.calls("delete_image_from_favorites"), [{"imageId": int(first)}])
        self.assertEqual(len(invoke("get_favorite_images",
                                    {"folderId": folder["id"], "offset": 0, "limit": -1})), 39)

        self.s.click(self.button("Videos"))
        video = folder["videos"][0]
        self.s.wait_for(lambda: self.tiles(".favorite-tile") == [f"video:{video['id']}"],
                        what="the favourite video")
        self.assertIn("Page 1", self.s.body_text())
        self.no_error_dialog()
        self.shot("favorites-03-videos")

    def test_b_move_items_between_collections(self):
        fid = folder["id"]
        for name in ("Trip", "Pets"):
            invoke("create_collection", {"folderId": fid, "name": name})
        ids = {c["name"]: c["id"] for c in invoke(
            "list_collections", {"folderId": fid, "loadImages": False, "limit": 100, "offset": 0})}
        trip_images = [i["id"] for i in folder["images"][:5]]
        for image_id in trip_images:
            invoke("add_image_to_collection", {"collectionId": ids["Trip"], "imageId": image_id})
        video_id = folder["videos"][0]["id"]
        invoke("add_video_to_collection", {"collectionId": ids["Trip"], "videoId": video_id})
        pets_image = folder["images"][10]["id"]
        invoke("add_image_to_collection", {"collectionId": ids["Pets"], "imageId": pets_image})

        self.open(f"/folder/collections?id={fid}")
        self.s.wait_for(lambda: self.count(".collection-card") == 2, what="two collection cards")
        text = self.s.body_text()
        self.assertIn("5 images · 1 video", text)
        self.assertIn("1 image · 0 videos", text)
        self.no_error_dialog()
        self.shot("collections-01-cards")

        self.s.click(self.s.find_xpath(f"//*[@data-id='{ids['Trip']}'][contains(@class,'collection-card')]")[0])
        self.s.wait_for(lambda: len(self.tiles(".gallery-tile")) == 6, what="the collection's six tiles")
        self.assertIn("5 images · 1 videos", self.s.body_text())
        self.no_error_dialog()
        self.shot("collections-02-trip")

        self.assertIn(f"collectionId={ids['Trip']}", self.s.url())
        moved_images = trip_images[1:3]
        selection = [("image", i) for i in moved_images] + [("video", video_id)]
        for kind, item_id in selection:
            self.s.click(self.tile("gallery-tile", kind, item_id))
        self.s.wait_for(lambda: self.count(".gallery-tile-check") == 3, what="three selection marks")
        # "Move selected to another collection": the fifth entry of an image tile's menu.
        app.session.automation({"action": "answer", "kind": "menu", "value": 4})
        # WebKitWebDriver's right click ends in a synthesized primary-button
        # click, which would toggle the tile; the menu is asked for by the
        # page's own contextmenu event instead (the menu itself is the shell's).
        self.s.execute("arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, button: 2}))",
                       {ELEMENT_KEY: self.tile("gallery-tile", "image", moved_images[0])})
        self.s.wait_for(lambda: "Move 3 items to collection" in self.s.body_text(), what="the move dialog")
        self.s.wait_for(lambda: self.s.find_xpath("//button[normalize-space(.)='Pets']"),
                        what="the other collection")
        self.assertEqual(self.s.execute(
            "return [...document.querySelectorAll('.move-dialog-target')].map(b => b.textContent)"), ["Pets"])
        self.assertIn("Select a collection:", self.s.body_text())
        self.shot("collections-03-move-dialog")

        self.s.click(self.button("Pets"))
        self.s.wait_for(lambda: "Move 3 items" not in self.s.body_text(), what="the dialog to close")
        self.assertEqual(sorted(self.tiles(".gallery-tile")),
                         sorted(f"image:{i}" for i in trip_images if i not in moved_images))
        self.assertEqual(self.count(".gallery-tile-check"), 0)
        self.no_error_dialog()
        self.shot("collections-04-after-move")

        members = {c["name"]: c for c in invoke(
            "list_collections", {"folderId": fid, "loadImages": True, "limit": 100, "offset": 0})}
        self.assertEqual(sorted(i["id"] for i in members["Trip"]["images"]),
                         sorted(set(trip_images) - set(moved_images)))
        self.assertEqual(members["Trip"]["videos"], [])
        self.assertEqual(sorted(i["id"] for i in members["Pets"]["images"]),
                         sorted(moved_images + [pets_image]))
        self.assertEqual([v["id"] for v in members["Pets"]["videos"]], [video_id])

        self.open(f"/folder/collections?id={fid}")
        self.s.wait_for(lambda: "3 images · 1 video" in self.s.body_text(), what="the new counts")
        self.assertIn("3 images · 0 videos", self.s.body_text())
        self.shot("collections-05-cards-after-move")

    def test_c_export_never_follows_a_linked_side_folder(self):
        """_collections linked to the library itself would make the export of
        a collection named 2023 clear the library's own 2023 folder."""
        root, fid = folder["root"], folder["id"]
        holidays = [os.path.join(root, "2023", f"holiday{n}.jpg") for n in (1, 2)]
        for path in holidays:
            library.make_picture(path, size="320x240")
        before = {path: open(path, "rb").read() for path in holidays}
        invoke("create_collection", {"folderId": fid, "name": "2023"})
        collection = next(c for c in invoke(
            "list_collections", {"folderId": fid, "loadImages": False, "limit": 100, "offset": 0})
            if c["name"] == "2023")
        member = folder["images"][0]
        invoke("add_image_to_collection", {"collectionId": collection["id"], "imageId": member["id"]})
        side = os.path.join(root, "_collections")
        os.symlink(".", side)

        self.open(f"/folder/collection?id={fid}&collectionId={collection['id']}")
        self.s.click(self.s.wait_for(lambda: self.s.find_xpath(
            "//button[normalize-space(.)='Export to folder']"), what="the export button")[0])
        self.s.wait_for(lambda: "Export Collection" in self.s.body_text(), what="the export dialog")
        self.s.click(self.button("Export"))
        self.s.wait_for(lambda: self.s.execute(
            "const m = document.querySelector('.error-modal-message');"
            "return m ? m.textContent : null;") == "Unable to create collection folder",
            timeout=120, what="the refusal")
        self.shot("collections-06-linked-side-folder")
        self.assertEqual({path: open(path, "rb").read() for path in holidays}, before)
        self.assertEqual(sorted(os.listdir(os.path.join(root, "2023"))), ["holiday1.jpg", "holiday2.jpg"])
        self.assertTrue(os.path.islink(side))
        self.assertFalse(os.path.exists(folder["opener_log"]))

        # With a real side folder the same export goes through.
        self.s.click(self.s.find_xpath("//div[contains(@class,'error-modal-buttons')]/button")[0])
        os.remove(side)
        self.s.click(self.button("Export"))
        self.s.wait_for(lambda: os.path.exists(folder["opener_log"]), timeout=120, what="the opener")
        target = os.path.join(root, "_collections", "2023")
        with open(folder["opener_log"]) as f:
            self.assertEqual(f.read().splitlines(), [target])
        self.s.wait_for(lambda: not self.s.find_xpath("//div[@role='dialog']"), what="the dialog to close")
        self.no_error_dialog()
        self.assertEqual(os.listdir(target), [os.path.basename(member["path"])])
        self.assertEqual({path: open(path, "rb").read() for path in holidays}, before)

    def test_d_a_failed_export_leaves_the_previous_one(self):
        """A member's file gone after a first export: the second export names
        it and the folder the first one made stays as it was."""
        root, fid = folder["root"], folder["id"]
        kept, lost = (os.path.join(root, "trip", f"day{n}.jpg") for n in (1, 2))
        for path in (kept, lost):
            library.make_picture(path, size="320x240")
        invoke("refresh_folder", {"folderId": fid})
        listing = {"folderId": fid, "offset": 0, "limit": 1000, "searchTerm": ""}
        def trip_rows():
            rows = {i["path"]: i for i in invoke("list_images", listing) if i["path"] in (kept, lost)}
            return rows if len(rows) == 2 else None
        rows = self.s.wait_for(trip_rows, timeout=120, what="both trip rows")
        invoke("create_collection", {"folderId": fid, "name": "Trip"})
        collection = next(c for c in invoke(
            "list_collections", {"folderId": fid, "loadImages": False, "limit": 100, "offset": 0})
            if c["name"] == "Trip")
        for path in (kept, lost):
            invoke("add_image_to_collection",
                   {"collectionId": collection["id"], "imageId": rows[path]["id"]})
        self.s.set_window_rect(1100, 800)
        self.open(f"/folder/collection?id={fid}&collectionId={collection['id']}")
        export = "//button[normalize-space(.)='Export to folder']"
        self.s.click(self.s.wait_for(lambda: self.s.find_xpath(export), what="the export button")[0])
        self.s.wait_for(lambda: "Export Collection" in self.s.body_text(), what="the export dialog")
        self.s.click(self.button("Export"))
        target = os.path.join(root, "_collections", "Trip")
        self.s.wait_for(lambda: sorted(os.listdir(target)) == ["day1.jpg", "day2.jpg"]
                        if os.path.isdir(target) else False, timeout=120, what="the first export")
        self.s.wait_for(lambda: not self.s.find_xpath("//div[@role='dialog']"), what="the dialog to close")
        first = contents(target)

        # Gone from the library: its row waits a while for the file to come back,
        # so the collection still lists it when the second export runs.
        os.remove(lost)
        self.s.click(self.s.find_xpath(export)[0])
        self.s.wait_for(lambda: "Export Collection" in self.s.body_text(), what="the export dialog")
        self.s.click(self.button("Export"))
        message = self.s.wait_for(lambda: self.s.execute(
            "const m = document.querySelector('.error-modal-message');"
            "return m ? m.textContent : null;"), timeout=120, what="the failure")
        self.assertEqual(message, "The file of a collection member is missing: " + lost)
        self.shot("collections-07-export-member-missing")
        self.s.set_window_rect(1000, 700)
        self.shot("collections-08-export-member-missing-small")
        self.s.set_window_rect(1100, 800)
        self.assertEqual(contents(target), first)
        # Nothing of the failed attempt is left beside it.
        self.assertEqual([n for n in os.listdir(os.path.join(root, "_collections"))
                          if n not in ("2023", "Trip")], [])
        self.s.click(self.s.find_xpath("//div[contains(@class,'error-modal-buttons')]/button")[0])


if __name__ == "__main__":
    unittest.main()

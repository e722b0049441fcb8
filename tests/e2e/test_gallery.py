"""End-to-end: the folder gallery in the real window, with a generated
library indexed through the fake AI service.

Two library folders: "small" (100 pictures, among them `Фото 1/a #b.jpg`,
and one WebM clip) and "big" (a few hundred pictures with one modification
day each, face detection on). Set QUILLORY_SCREENSHOTS to a directory to keep a
screenshot of every step.
"""

import calendar
import os
import sqlite3
import struct
import subprocess
import unittest
import urllib.parse

import library
from webdriver import KEY_CONTROL, KEY_DELETE, KEY_ENTER, start_module_program

BINARY = os.environ.get("QUILLORY_BIN", "")
BIG_COUNT = int(os.environ.get("QUILLORY_GALLERY_PICTURES", "240"))
JAN_1_2024 = calendar.timegm((2024, 1, 1, 0, 0, 0))
DAY = 86400

app = None
fake = None
invoke = None
small = {}
big = {}


def asset_url(path):
    return "asset://localhost/" + urllib.parse.quote(path, safe="")


def add_and_index(path, detect_faces):
    return app.session.add_and_index(path, detect_faces)


def all_images(folder_id, **extra):
    return invoke("list_images", {"folderId": folder_id, "offset": 0, "limit": 1000,
                                  "searchTerm": "", **extra})


def setUpModule():
    global app, fake, invoke
    running = start_module_program()
    app, fake, invoke = running.app, running.service, running.app.session.call
    # Videos need ffmpeg; the run's PATH holds nothing else (no desktop opener).
    app.link_media_tools()

    root = os.path.join(app.home, "small")
    paths = library.make_pictures(root, 99, prefix="s")
    for i, path in enumerate(paths):
        library.set_mtime(path, JAN_1_2024 + i * DAY)
    odd = os.path.join(root, "Фото 1", "a #b.jpg")
    library.make_picture(odd, size="800x600")
    library.set_mtime(odd, JAN_1_2024 + 400 * DAY)  # the newest: first tile
    clip = os.path.join(root, "clip one.webm")
    library.make_webm(clip, seconds=4)
    small.update(root=root, odd=odd, clip=clip)

    root = os.path.join(app.home, "big")
    paths = library.make_pictures(root, BIG_COUNT, prefix="b")
    for i, path in enumerate(paths):
        library.set_mtime(path, JAN_1_2024 + i * DAY + 10 * 3600)  # 10:00 UTC
    big.update(root=root, paths=paths)

    small["folder"] = add_and_index(small["root"], False)
    big["folder"] = add_and_index(big["root"], True)


class Gallery(unittest.TestCase):
    """Methods run in name order; the last one deletes from the small folder."""

    def setUp(self):
        self.s = app.session

    def frames(self, count=2):
        self.s.frames(count)

    def shot(self, name):
        self.s.shot(name)

    def dismiss_missing_command_errors(self):
        """A build without some module (groups, collections) answers the
        page's calls of its commands with "Command ... not found", which the
        error dialog shows over the page; any other failure fails the test."""
        for _ in range(5):
            message = self.s.execute(
                "const m = document.querySelector('.error-modal-message');"
                "return m ? m.textContent : null;")
            if message is None:
                return
            self.assertRegex(message, r"^Command \w+ not found$")
            self.click_button("Close")
            self.frames()

    def open_folder(self, folder):
        self.s.navigate(f"app://localhost/folder?id={folder['id']}")
        self.s.wait_for(lambda: self.s.execute(
            "return document.querySelectorAll('.gallery-tile').length > 0 && "
            "document.querySelector('.load-bar').dataset.loading === 'false'"),
            timeout=60, what="the first tiles")
        self.frames()
        self.dismiss_missing_command_errors()
        self.s.record_calls()

    def calls(self, command):
        return self.s.recorded_calls(command)

    def page_calls(self, command):
        """The page's own page requests (the test's listings ask for 1000)."""
        return [c for c in self.calls(command) if c["args"].get("limit") == 96]

    def rendered(self, kind="image"):
        """Tile ids in the document, in display order."""
        return self.s.execute(
            "return [...document.querySelectorAll(`.gallery-tile[data-kind='${arguments[0]}']`)]"
            ".map(t => Number(t.dataset.id));", kind)

    def idle(self):
        return self.s.execute("return document.querySelector('.load-bar').dataset.loading === 'false'")

    def scroll_through(self):
        """Scrolls the grid to its end a screen at a time; every id seen, and
        checks that no tile is ever shown twice at once."""
        seen = []
        while True:
            self.s.wait_for(self.idle, timeout=60, what="the page to load")
            ids = self.rendered()
            self.assertEqual(len(ids), len(set(ids)), "a tile is shown twice")
            seen += [i for i in ids if i not in seen]
            moved = self.s.execute_async("""
                const done = arguments[arguments.length - 1];
                const box = document.querySelector('.gallery-scroll');
                const before = box.scrollTop;
                box.scrollTop = before + box.clientHeight * 0.8;
                const moved = box.scrollTop !== before;
                requestAnimationFrame(() => requestAnimationFrame(() => done(moved)));""")
            if not moved:
                # At the end: one more look once any last page has arrived.
                self.s.wait_for(self.idle, timeout=60, what="the last page")
                if self.s.execute(
                        "const b = document.querySelector('.gallery-scroll');"
                        "return b.scrollTop + b.clientHeight >= b.scrollHeight - 1;"):
                    ids = self.rendered()
                    seen += [i for i in ids if i not in seen]
                    return seen

    def set_input(self, selector, value):
        """Sets a form control the way typing or picking does (React listens
        to the input and change events)."""
        self.s.execute("""
            const el = document.querySelector(arguments[0]);
            const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
                                                          : HTMLInputElement.prototype;
            Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
            el.dispatchEvent(new Event('input', {bubbles: true}));
            el.dispatchEvent(new Event('change', {bubbles: true}));""", selector, value)

    def click_button(self, text):
        self.s.click(self.s.find_xpath(f"//button[normalize-space(.)='{text}']")[0])

    def grid_rows(self):
        """Rows the grid holds: the items' rows, plus one empty row while
        more may follow."""
        return self.s.execute("""
            const grid = document.querySelector('.gallery-grid');
            const row = document.querySelector('.gallery-row');
            return Math.round(parseFloat(grid.style.height) / parseFloat(row.style.height));""")

    def test_a_pages_of_96_then_4_without_repeats(self):
        self.open_folder(small["folder"])
        # 844 px wide at "md": 3 columns. The first page holds 96 items in
        # 32 rows and says more may follow.
        self.assertEqual(self.grid_rows(), 33)
        self.shot("01-small-folder")
        seen = self.scroll_through()
        expected = [i["id"] for i in all_images(small["folder"]["id"])]
        self.assertEqual(len(expected), 100)
        self.assertEqual(sorted(seen), sorted(expected))
        self.assertEqual(self.grid_rows(), 34)  # 100 items, nothing more to come
        pages = [(c["args"]["offset"], c["count"]) for c in self.page_calls("list_images")]
        self.assertEqual(pages, [(96, 4)])

    def test_b_odd_file_name_shows_its_picture(self):
        self.open_folder(small["folder"])
        odd = next(i for i in all_images(small["folder"]["id"]) if i["path"] == small["odd"])
        self.assertEqual(self.rendered()[0], odd["id"])
        loaded = "const img = arguments[0]; return img.complete && img.naturalWidth > 0;"
        tile = self.s.find_xpath(f"//*[@data-kind='image'][@data-id='{odd['id']}']")[0]
        picture = self.s.find_xpath(f"//*[@data-id='{odd['id']}']/img")[0]
        self.s.wait_for(lambda: self.s.execute(loaded, {"element-6066-11e4-a52e-4f735466cecf": picture}),
                        what="the thumbnail")
        # The viewer shows the original file, whose name has the space, `#`
        # and Cyrillic letters.
        self.s.double_click(tile)
        viewer = self.s.wait_for(lambda: self.s.find_xpath("//img[@class='viewer-picture']"),
                                 what="the viewer")[0]
        self.assertEqual(self.s.execute("return arguments[0].getAttribute('src')",
                                        {"element-6066-11e4-a52e-4f735466cecf": viewer}),
                         asset_url(small["odd"]))
        self.s.wait_for(lambda: self.s.execute(
            loaded, {"element-6066-11e4-a52e-4f735466cecf": viewer}), what="the original picture")
        self.assertEqual(self.s.execute("return arguments[0].naturalWidth",
                                        {"element-6066-11e4-a52e-4f735466cecf": viewer}), 800)
        self.shot("02-viewer-odd-name")

    def test_c_text_search_puts_the_best_match_first(self):
        folder_id = big["folder"]["id"]
        target = all_images(folder_id)[150]
        db = sqlite3.connect(os.path.join(app.data_dir, "data.db"))
        db.enable_load_extension(True)
        db.load_extension(os.path.join(os.path.dirname(BINARY), "vec0"))
        blob = db.execute("SELECT vector FROM image_embeddings WHERE id = ?",
                          (target["id"],)).fetchone()[0]
        db.close()
        # The service embeds the query as exactly that picture's vector.
        fake.control("/_control/script", {"path": "/embeddings", "responses": [
            {"json": {"result": [list(struct.unpack("<1152f", blob))]}}]})
        self.open_folder(big["folder"])
        box = self.s.find_xpath("//input[@placeholder='Search images...']")[0]
        self.s.send_keys(box, "a red kite")
        self.s.send_keys(box, KEY_ENTER)
        self.s.wait_for(lambda: self.idle() and self.rendered()[:1] == [target["id"]],
                        timeout=60, what="the best match first")
        ranked = invoke("list_images", {"folderId": folder_id, "offset": 0, "limit": 96,
                                        "searchTerm": "a red kite", "imageId": None,
                                        "peopleIds": []})
        distances = [i["distance"] for i in ranked]
        self.assertEqual(distances, sorted(distances))
        self.assertAlmostEqual(distances[0], 0.0, places=4)
        shown = self.rendered()
        self.assertEqual(shown, [i["id"] for i in ranked][:len(shown)])
        self.shot("03-text-search")

    def test_d_date_range_narrows_the_grid(self):
        folder_id = big["folder"]["id"]
        start = calendar.timegm((2024, 3, 1, 0, 0, 0))
        end = calendar.timegm((2024, 3, 11, 0, 0, 0))
        expected = {i["id"] for i in all_images(folder_id)
                    if start <= i["modified_at"] <= end}
        self.assertEqual(len(expected), 10)  # 1 to 10 March; the 11th is at 10:00
        self.open_folder(big["folder"])
        self.set_input("input[aria-label='Start date']", "2024-03-01")
        self.set_input("input[aria-label='End date']", "2024-03-11")
        self.click_button("Apply Filters")
        self.s.wait_for(lambda: self.idle() and set(self.rendered()) == expected,
                        timeout=60, what="the March images")
        last = self.calls("list_images")[-1]["args"]
        self.assertEqual((last["startTimestamp"], last["endTimestamp"]), (start, end))
        self.shot("04-date-range")

    def test_e_person_filter_narrows_the_grid(self):
        folder_id = big["folder"]["id"]
        chosen = [i["id"] for i in all_images(folder_id)[5:8]]
        invoke("create_face", {"folderId": folder_id, "name": "Ada Lovelace"})
        ada = next(f for f in invoke("list_faces", {"folderId": folder_id})
                   if f["name"] == "Ada Lovelace")
        for image_id in chosen:
            boxes = self.s.wait_for(lambda: invoke("get_image_faces", {"imageId": image_id}),
                                    timeout=120, what="face boxes")
            invoke("add_image_to_face", {"faceId": ada["id"], "imageId": image_id,
                                         "embeddingId": boxes[0]["id"]})
        self.open_folder(big["folder"])
        self.set_input("select[aria-label='Filter by Person']", str(ada["id"]))
        self.s.wait_for(lambda: "Ada Lovelace" in self.s.body_text(), what="the person chip")
        self.click_button("Apply Filters")
        self.s.wait_for(lambda: self.idle() and set(self.rendered()) == set(chosen),
                        timeout=60, what="the person's images")
        self.assertEqual(self.calls("list_images")[-1]["args"]["peopleIds"], [ada["id"]])
        self.shot("05-person-filter")

    def test_f_scrolling_a_few_hundred_reaches_every_image_once(self):
        self.open_folder(big["folder"])
        seen = self.scroll_through()
        self.assertEqual(sorted(seen), sorted(i["id"] for i in all_images(big["folder"]["id"])))
        self.assertEqual(len(seen), BIG_COUNT)
        offsets = [c["args"]["offset"] for c in self.page_calls("list_images")]
        self.assertEqual(offsets, list(range(96, BIG_COUNT + 1, 96)), self.calls("list_images"))
        self.shot("06-big-folder-end")

    def test_g_webm_plays_and_seeks_in_the_viewer(self):
        self.open_folder(small["folder"])
        self.click_button("Videos")
        tile = self.s.wait_for(lambda: self.s.find_xpath("//*[@data-kind='video']"),
                               timeout=60, what="the video tile")[0]
        self.assertIn("0:04", self.s.body_text())
        self.assertEqual(len(self.calls("list_videos")), 1)
        self.shot("07-videos-tab")
        self.s.double_click(tile)
        self.s.wait_for(lambda: self.s.find_xpath("//video[@class='viewer-video']"),
                        what="the player")
        state = self.s.execute_async("""
            const done = arguments[arguments.length - 1];
            const v = document.querySelector('video.viewer-video');
            const fail = (why) => done({error: why, code: v.error && v.error.code});
            v.muted = true;
            const seek = () => {
              v.addEventListener('seeked', () => done({time: v.currentTime, src: v.src}), {once: true});
              v.currentTime = 2.5;
            };
            const started = () => v.currentTime > 0 ? seek() : setTimeout(started, 50);
            v.addEventListener('error', () => fail('error'));
            v.play().then(started, (e) => fail(String(e)));""")
        self.assertNotIn("error", state, state)
        self.assertAlmostEqual(state["time"], 2.5, delta=0.3)
        self.assertEqual(urllib.parse.unquote(urllib.parse.urlparse(state["src"]).path),
                         small["clip"])
        self.shot("08-video-viewer")

    def test_h_reimagine_from_the_menu_and_on_its_page(self):
        self.open_folder(small["folder"])
        source_id = self.rendered()[1]
        tile = self.s.find_xpath(f"//*[@data-kind='image'][@data-id='{source_id}']")[0]
        app.session.automation({"action": "answer", "kind": "menu", "value": 1})  # "Reimagine"
        self.s.context_click(tile)
        prompt = self.s.wait_for(lambda: self.s.find_xpath("//input[@id='reimagine-prompt']"),
                                 what="the re-imagine dialog")[0]
        self.assertIn("<Original image>", self.s.body_text())
        self.s.send_keys(prompt, "as a watercolour")
        self.click_button("Reimagine")
        picture = "document.querySelector('.reimagine-picture')"
        self.s.wait_for(lambda: "_reimagines" in self.s.execute(f"return {picture}.alt"),
                        timeout=120, what="the new version")
        self.s.wait_for(lambda: self.s.execute(f"return {picture}.complete && {picture}.naturalWidth"),
                        what="the new version's picture")
        self.assertIn("as a watercolour", self.s.body_text())
        self.shot("10-reimagine-dialog")

        self.s.navigate(f"app://localhost/folder/reimagines?id={small['folder']['id']}")
        versions = self.s.wait_for(lambda: self.s.find_xpath("//*[@data-kind='version']"),
                                   timeout=60, what="the version tile")
        self.assertEqual(len(self.s.find_xpath("//*[@data-kind='source']")), 1)
        self.shot("11-reimagines-page")
        path = self.s.execute("return document.querySelector(\"[data-kind='version'] img\").alt")
        app.session.automation({"action": "answer", "kind": "menu", "value": 1})  # "Delete"
        app.session.automation({"action": "answer", "kind": "ask", "value": True})
        self.s.context_click(versions[0])
        self.s.wait_for(lambda: not self.s.find_xpath("//*[@data-kind='version']"),
                        what="the version to go")
        self.assertTrue(os.path.exists(path))  # the file itself stays

    def test_z_deleting_three_selected_images(self):
        self.open_folder(small["folder"])
        ids = self.rendered()[1:4]
        for image_id in ids:
            self.s.click(self.s.find_xpath(f"//*[@data-kind='image'][@data-id='{image_id}']")[0])
        self.s.wait_for(lambda: self.s.execute(
            "return document.querySelectorAll('.gallery-tile-check').length") == 3,
            what="three selection marks")
        self.shot("09-three-selected")
        paths = {i["id"]: i["path"] for i in all_images(small["folder"]["id"])}
        app.session.automation({"action": "answer", "kind": "ask", "value": True})
        self.s.press(KEY_DELETE)
        self.s.wait_for(lambda: not set(ids) & set(self.rendered()), what="the tiles to go")
        asks = self.calls("plugin:dialog|ask")
        self.assertEqual([(a["args"]["message"], a["args"]["title"], a["args"]["kind"]) for a in asks],
                         [("Are you sure you want to delete 3 images?", "Image deletion", "warning")])
        self.assertEqual([c["args"]["imageId"] for c in self.calls("delete_image")], ids)
        remaining = {i["id"] for i in all_images(small["folder"]["id"])}
        self.assertFalse(set(ids) & remaining)
        for image_id in ids:
            self.assertFalse(os.path.exists(paths[image_id]))
        # Ctrl+A then selects what is on screen, and nothing that is gone.
        self.s.press(KEY_CONTROL, "a")
        marks = self.s.execute("return document.querySelectorAll('.gallery-tile-check').length")
        self.assertEqual(marks, len(self.rendered()))


if __name__ == "__main__":
    unittest.main()

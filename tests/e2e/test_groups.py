"""End-to-end: the groups page and the group page in the real window, with a
generated library indexed through the fake AI service and a stand-in desktop
opener that records the exported folder.

Twenty pictures: ten taken on 1 to 10 March 2024 at 10:00 UTC, ten in 2023.
Set QUILLORY_SCREENSHOTS to a directory to keep a screenshot of every step.
"""

import calendar
import os
import shutil
import time
import unittest

import library
from webdriver import ELEMENT_KEY, start_module_program

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes")
DAY = 86400
MAR_1_2024 = calendar.timegm((2024, 3, 1, 0, 0, 0))
MAR_10_2024 = calendar.timegm((2024, 3, 10, 0, 0, 0))

app = None
invoke = None
lib = {}


def setUpModule():
    global app, invoke
    home_log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"quillory-opener-{os.getpid()}.log")
    if os.path.exists(home_log):
        os.remove(home_log)
    app = start_module_program({"FAKE_OPENER_LOG": home_log}).app
    invoke = app.session.call
    shutil.copy(os.path.join(FAKES, "xdg-open"), os.path.join(app.empty_bin, "xdg-open"))

    root = os.path.join(app.home, "photos")
    paths = library.make_pictures(root, 20, prefix="p")
    march, older = paths[::2], paths[1::2]
    for day, path in enumerate(march):
        library.set_mtime(path, MAR_1_2024 + day * DAY + 10 * 3600)
    for n, path in enumerate(older):
        library.set_mtime(path, calendar.timegm((2023, 1 + n, 5, 12, 0, 0)))
    folder = app.session.add_and_index(root, indexed=lambda f: f["images_count"] == 20)
    lib.update(root=root, folder=folder, march=march, opener_log=home_log)


def tearDownModule():
    if lib.get("opener_log") and os.path.exists(lib["opener_log"]):
        os.remove(lib["opener_log"])


class Groups(unittest.TestCase):
    """Methods run in name order and build on each other."""

    def setUp(self):
        self.s = app.session
        self.folder_id = lib["folder"]["id"]

    def shot(self, name):
        self.s.shot(f"groups-{name}")

    def no_error_dialog(self):
        message = self.s.execute(
            "const m = document.querySelector('.error-modal-message');"
            "return m ? m.textContent : null;")
        self.assertIsNone(message)

    def xpath(self, path, what):
        return self.s.wait_for(lambda: self.s.find_xpath(path), what=what)[0]

    def button(self, text):
        return self.xpath(f"//button[normalize-space(.)='{text}']", f"the button {text}")

    def set_input(self, element, value):
        """Sets a form control the way typing or picking does."""
        self.s.execute("""
            const el = arguments[0];
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
            el.dispatchEvent(new Event('input', {bubbles: true}));
            el.dispatchEvent(new Event('change', {bubbles: true}));""",
                       {ELEMENT_KEY: element}, value)

    def card_texts(self):
        return self.s.execute(
            "return [...document.querySelectorAll('.group-card')].map(c => c.innerText.trim());")

    def group(self):
        return next(g for g in invoke("list_groups", {"folderId": self.folder_id})
                    if g["name"] == "Spring break")

    def settled_members(self, group_id):
        """The group's members once the background refill has settled: the
        same answer three times in a row, a second apart."""
        seen = []

        def stable():
            ids = sorted(i["id"] for i in invoke("get_group_images", {
                "groupId": group_id, "folderId": self.folder_id, "limit": 1000, "offset": 0}))
            seen.append(ids)
            return len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3]

        def poll():
            if stable():
                return True
            time.sleep(1)
            return False

        self.s.wait_for(poll, timeout=120, what="the refill")
        return seen[-1]

    def test_a_create_group_with_dates(self):
        self.s.navigate(f"app://localhost/folder/groups?id={self.folder_id}")
        self.xpath("//h1[normalize-space(.)='Groups']", "the groups page")
        # Every picture is ungrouped so far.
        self.s.wait_for(lambda: self.card_texts() == ["Ungrouped\n20 images"], what="the ungrouped card")
        self.shot("01-only-ungrouped")
        self.s.click(self.button("+ Create Group"))
        name = self.xpath("//input[@placeholder='Enter group name...']", "the name field")
        self.s.send_keys(name, "Spring break")
        start, end = self.s.find_xpath("//div[@role='dialog']//input[@type='date']")
        self.set_input(start, "2024-03-01")
        self.set_input(end, "2024-03-10")
        self.shot("02-create-dialog")
        self.s.click(self.button("Create"))
        self.s.wait_for(lambda: not self.s.find_xpath("//div[@role='dialog']"), what="the dialog to close")
        group = self.group()
        self.assertEqual((group["start_timestamp"], group["end_timestamp"]), (MAR_1_2024, MAR_10_2024))
        # A date-only group takes every picture of its range; the end date is
        # the first second of 10 March, so the picture of 10 March 10:00 stays out.
        march_ids = {i["id"]: i["path"] for i in invoke("list_images", {
            "folderId": self.folder_id, "offset": 0, "limit": 100, "searchTerm": ""})
            if i["path"] in lib["march"]}
        members = self.settled_members(group["id"])
        self.assertEqual(sorted(march_ids[i] for i in members), sorted(lib["march"][:9]))
        self.s.navigate(f"app://localhost/folder/groups?id={self.folder_id}")
        self.s.wait_for(lambda: self.card_texts() == [
            "Spring break\n9 images\nMar 1, 2024 - Mar 10, 2024", "Ungrouped\n11 images"],
            what="the cards")
        self.no_error_dialog()
        self.shot("03-group-card")

    def test_b_keywords(self):
        self.s.navigate(f"app://localhost/folder/groups?id={self.folder_id}")
        group = self.group()
        self.s.click(self.xpath(f"//div[@data-group-id='{group['id']}']//button[@aria-label='Edit']",
                                "the edit button"))
        field = self.xpath("//input[@placeholder='Add keyword...']", "the keyword field")
        for keyword in ("beach", "sunset"):
            self.s.send_keys(field, keyword)
            self.s.click(self.button("Add"))
            self.xpath(f"//li[@class='group-keyword']/span[.='{keyword}']", f"the keyword {keyword}")
        self.assertEqual(self.s.execute("return arguments[0].value;", {ELEMENT_KEY: field}), "")
        self.shot("04-edit-dialog")
        self.s.click(self.button("Close"))
        texts = self.s.wait_for(lambda: [t for t in self.card_texts() if "keywords" in t],
                                what="the card with its keywords")
        self.assertRegex(texts[0], r"^Spring break\n\d+ images? · 2 keywords\nMar 1, 2024 - Mar 10, 2024\n\s*sunset\s*beach$")
        self.no_error_dialog()

    def test_c_group_page_and_export_with_watermark(self):
        invoke("create_watermark", {"input": {
            "name": "Corner mark", "watermark_type": "text", "text_content": "Quillory",
            "text_color": "#FFFFFF", "image_data": None, "image_format": None, "mode": "position",
            "position": "bottom_right", "tile_spacing_x": 25, "tile_spacing_y": 25,
            "size_percent": 20, "opacity": 80, "rotation": 0, "margin_percent": 5}})
        group = self.group()
        # Keep one picture of 2023 as a manual member: it stays although
        # outside the range, and the export must hold it.
        older = next(i for i in invoke("get_group_images", {
            "groupId": -1, "folderId": self.folder_id, "limit": 100, "offset": 0})
            if i["path"] not in lib["march"])
        invoke("add_image_to_group", {"groupId": group["id"], "imageId": older["id"]})
        members = self.settled_members(group["id"])
        self.assertIn(older["id"], members)
        paths = {i["id"]: i["path"] for i in invoke("list_images", {
            "folderId": self.folder_id, "offset": 0, "limit": 100, "searchTerm": ""})}
        for image_id in members:
            if image_id != older["id"]:
                self.assertIn(paths[image_id], lib["march"][:9])

        self.s.navigate(f"app://localhost/folder/groups?id={self.folder_id}")
        self.s.click(self.xpath(f"//div[@data-group-id='{group['id']}']//h2", "the group card"))
        self.xpath("//h1[normalize-space(.)='Spring break']", "the group page")
        self.s.wait_for(lambda: sorted(self.s.execute(
            "return [...document.querySelectorAll('.gallery-tile')].map(t => Number(t.dataset.id));"))
            == members, what="the members' tiles")
        self.assertIn(f"{len(members)} images", self.s.body_text())
        self.assertEqual(self.s.execute(
            "return [...document.querySelectorAll('.group-keyword-chip')].map(c => c.textContent);"),
            ["sunset", "beach"])
        self.shot("05-group-page")

        self.s.click(self.button("Export to folder"))
        self.xpath("//label[contains(., 'Corner mark')]", "the design in the export dialog")
        self.assertIn("(Text, Position)", self.s.body_text())
        self.s.click(self.xpath("//label[contains(., 'Corner mark')]/input", "its radio button"))
        self.shot("06-export-dialog")
        self.s.click(self.button("Export"))
        self.s.wait_for(lambda: os.path.exists(lib["opener_log"]), timeout=120, what="the opener")
        with open(lib["opener_log"]) as f:
            opened = f.read().splitlines()
        target = os.path.join(lib["root"], "_groups", "Spring break")
        self.assertEqual(opened, [target])
        self.s.wait_for(lambda: not self.s.find_xpath("//div[@role='dialog']"), what="the dialog to close")
        self.no_error_dialog()
        self.assertEqual(sorted(os.listdir(target)),
                         sorted(os.path.basename(paths[i]) for i in members))
        for image_id in members:
            exported = os.path.join(target, os.path.basename(paths[image_id]))
            with open(exported, "rb") as a, open(paths[image_id], "rb") as b:
                self.assertNotEqual(a.read(), b.read(), "the copy carries the watermark")
        self.shot("07-after-export")

    def test_d_ungrouped_page(self):
        count = invoke("get_ungrouped_image_count", {"folderId": self.folder_id})
        self.assertGreater(count, 0)
        self.s.navigate(f"app://localhost/folder/groups?id={self.folder_id}")
        self.s.wait_for(lambda: f"Ungrouped\n{count} image{'' if count == 1 else 's'}" in self.card_texts(),
                        what="the ungrouped card with its count")
        self.s.click(self.xpath("//div[@data-group-id='-1']//h2", "the ungrouped card"))
        self.xpath("//h1[normalize-space(.)='Ungrouped']", "the ungrouped page")
        # The grid renders only the rows in view; the column counts them all.
        self.s.wait_for(lambda: self.s.execute(
            "return document.querySelector('.group-count').textContent") == f"{count} images",
            what="the loaded images")
        # The grid draws its tiles once it has measured its area, which may
        # be a frame after the count.
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('.gallery-tile').length"),
                        what="the ungrouped tiles")
        self.assertFalse(self.s.find_xpath("//button[normalize-space(.)='Export to folder']"))
        self.no_error_dialog()
        self.shot("08-ungrouped-page")

    def test_e_move_ungrouped_images_into_the_group(self):
        group = self.group()
        before = set(self.settled_members(group["id"]))
        self.s.navigate(f"app://localhost/folder/group?id={self.folder_id}&groupId=-1")
        self.xpath("//h1[normalize-space(.)='Ungrouped']", "the ungrouped page")
        tiles = self.s.wait_for(lambda: self.s.find_xpath("//*[@data-kind='image']"), what="the tiles")
        chosen = [int(self.s.execute("return arguments[0].dataset.id;", {ELEMENT_KEY: t})) for t in tiles[:2]]
        for tile in tiles[:2]:
            self.s.click(tile)
        self.s.wait_for(lambda: self.s.execute(
            "return document.querySelectorAll('.gallery-tile-check').length") == 2, what="two marks")
        # The grid's menu on the ungrouped page: Delete, Delete selected
        # images, Unselect all, Move selected to another group. The page's own
        # contextmenu event asks for it (a driver right-click also clicks).
        app.session.automation({"action": "answer", "kind": "menu", "value": 3})
        self.s.execute("arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true}));",
                       {ELEMENT_KEY: tiles[2]})
        self.xpath("//h2[normalize-space(.)='Move 2 images to group']", "the move dialog")
        self.shot("09-move-dialog")
        self.s.click(self.button("Spring break"))
        self.s.wait_for(lambda: not set(chosen) & set(self.s.execute(
            "return [...document.querySelectorAll('.gallery-tile')].map(t => Number(t.dataset.id));")),
            what="the moved tiles to leave")
        self.no_error_dialog()
        self.assertEqual(set(self.settled_members(group["id"])), before | set(chosen))
        self.shot("10-after-move")


if __name__ == "__main__":
    unittest.main()

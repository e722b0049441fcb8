"""End-to-end: the people and duplicates pages of the real program, on a
library indexed through the fake AI service (one face per picture; byte
copies of a picture get the same vector and so form a duplicate cluster).

A person is added on the people page, labelled on a face in the folder
page's viewer, shown with that image in the person view, and the image is
taken out of the person again. On the duplicates page the clusters are
reviewed, selected and stepped through in the viewer, and "Leave only this
image" deletes the other copies from the catalogue and the disk.
Set QUILLORY_SCREENSHOTS to a directory to keep a screenshot of every step.
"""

import os
import shutil
import unittest

from webdriver import KEY_ESCAPE, ProgramTestCase, by_text, make_photos


class PeopleAndDuplicates(ProgramTestCase):
    """Methods run in name order: the people first, then the deletions."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.app.session
        root = os.path.join(cls.app.home, "Pictures")
        photos = make_photos(root, size="960x640")
        # photo-01 three times, photo-02 twice: two clusters.
        for source, copy in [(0, "photo-01 copy.jpg"), (0, "photo-01 copy 2.jpg"),
                             (1, "photo-02 copy.jpg")]:
            shutil.copyfile(photos[source], os.path.join(root, copy))
        cls.photos = photos
        # A face box in fractions of the picture, as the service gives them.
        cls.service.control("/_control/config", {"face_box": [0.3, 0.25, 0.55, 0.7]})
        added = s.invoke("add_folder", {"folderPath": root, "toOptimize": False,
                                        "detectFaces": True, "maxSideSize": 1920})
        assert "ok" in added, added
        cls.folder_id = added["ok"]["id"]

        def clustered():
            answer = s.invoke("get_potential_duplicates", {"folderId": cls.folder_id}).get("ok")
            return answer if answer and sorted(len(c) for c in answer) == [2, 3] else None

        s.wait_for(clustered, timeout=300, what="the two duplicate clusters")
        cls.images = {i["path"]: i for i in cls.invoke("list_images", {
            "folderId": cls.folder_id, "offset": 0, "limit": 100, "searchTerm": ""})}
        assert len(cls.images) == 9, cls.images.keys()
        labelled = cls.images[photos[2]]["id"]
        s.wait_for(lambda: s.invoke("get_image_faces", {"imageId": labelled}).get("ok"),
                   timeout=300, what="the face boxes")

    @classmethod
    def invoke(cls, command, args=None):
        return cls.app.session.call(command, args)

    def setUp(self):
        self.s = self.app.session

    def find(self, xpath, what):
        return self.s.wait_for(lambda: self.s.find_xpath(xpath), what=what)[0]

    def click(self, xpath, what):
        self.s.click_xpath(xpath, what)

    def shot(self, name):
        """Once every picture has loaded, keeps the window as <name>.png."""
        self.s.wait_for(lambda: self.s.execute(
            "return [...document.images].every(i => i.complete && i.naturalWidth > 0)"),
            what="the pictures")
        self.s.screenshot(name)

    def no_error_dialog(self):
        self.assertNotIn("Something went wrong", self.s.body_text())

    def tile_ids(self, within=""):
        return self.s.execute(
            "return [...document.querySelectorAll(arguments[0] + ' .gallery-tile')]"
            ".map(t => Number(t.dataset.id));", within)

    def open_page(self, route, ready):
        self.s.navigate(f"app://localhost{route}")
        self.s.wait_for(ready, what=f"{route} to show its data")
        self.s.record_calls()

    def test_a_person_is_added_labelled_shown_and_removed(self):
        s = self.s
        people = f"/folder/faces?id={self.folder_id}"
        self.open_page(people, lambda: "No people yet" in s.body_text())
        self.no_error_dialog()
        self.shot("people-01-empty")

        s.send_keys(self.find("//input[@placeholder='New person name']", "the name box"),
                    "  Ada Lovelace ")
        self.click(by_text("Add person", "button"), "Add person")
        row = "//a[@class='people-row']"
        s.wait_for(lambda: s.find_xpath(row), what="the new person's row")
        self.assertEqual(s.execute("return document.querySelector('.people-row').innerText"
                                   ".replace(/\\s+/g, ' ')"), "Ada Lovelace 0 images")
        self.assertEqual([c["args"] for c in s.recorded_calls("create_face")],
                         [{"folderId": self.folder_id, "name": "Ada Lovelace"}])
        self.shot("people-02-added")
        ada = next(f for f in self.invoke("list_faces", {"folderId": self.folder_id})
                   if f["name"] == "Ada Lovelace")

        # Label the face of photo-03 in the folder page's viewer.
        image = self.images[self.photos[2]]
        self.open_page(f"/folder?id={self.folder_id}",
                       lambda: s.find_xpath(f"//*[@data-kind='image'][@data-id='{image['id']}']"))
        s.double_click(s.find_xpath(f"//*[@data-kind='image'][@data-id='{image['id']}']")[0])
        self.click("//button[@aria-label='Toggle person bounding boxes']", "the people button")
        select = "select.people-panel-select"
        s.wait_for(lambda: s.execute(
            f"const s = document.querySelector('{select}');"
            f"return s && [...s.options].some(o => o.value === '{ada['id']}');"),
            what="the person in the drop-down")
        s.execute(f"""
            const el = document.querySelector('{select}');
            Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[0]);
            el.dispatchEvent(new Event('change', {{bubbles: true}}));""", str(ada["id"]))
        s.wait_for(lambda: s.find_xpath("//div[contains(@class, 'face-box-known')]"),
                   what="the box to turn blue")
        self.shot("people-03-labelling")
        self.click(by_text("Save", "button"), "Save")
        s.wait_for(lambda: [f["face_id"] for f in self.invoke("get_image_faces",
                                                              {"imageId": image["id"]})] == [ada["id"]],
                   what="the stored label")
        s.wait_for(lambda: s.find_xpath(by_text("Save", "button")), what="the save to end")
        self.no_error_dialog()

        # The people list counts the image; the person view shows it.
        self.open_page(people, lambda: "1 images" in s.body_text())
        self.shot("people-04-counted")
        self.click(row, "the person's row")
        s.wait_for(lambda: self.tile_ids() == [image["id"]], what="the person's image")
        self.assertEqual(s.execute("return document.querySelector('h1').textContent"), "Ada Lovelace")
        self.assertIn("1 images", s.body_text())
        self.assertIn("Back to people", s.body_text())
        self.no_error_dialog()
        self.shot("people-05-person-view")

        # "Remove from person" from the viewer's menu.
        box = self.invoke("get_image_faces", {"imageId": image["id"]})[0]["id"]
        s.record_calls()
        s.double_click(s.find_xpath(f"//*[@data-id='{image['id']}']")[0])
        picture = self.find("//img[@class='viewer-picture']", "the viewer")
        self.shot("people-06-person-viewer")
        s.automation({"action": "answer", "kind": "menu", "value": 0})
        s.context_click(picture)
        s.wait_for(lambda: self.tile_ids() == [], what="the image to leave the person view")
        self.assertEqual([c["args"] for c in s.recorded_calls("delete_image_from_face")],
                         [{"faceId": ada["id"], "imageId": image["id"], "embeddingId": box}])
        # The label stays as a removal, so the box no longer shows for the image.
        self.assertEqual(self.invoke("get_image_faces", {"imageId": image["id"]}), [])
        self.assertEqual(self.invoke("list_face_images", {"faceId": ada["id"], "limit": 96,
                                                          "offset": 0}), [])
        self.no_error_dialog()
        self.shot("people-07-removed")

    def test_b_duplicates_are_reviewed_and_all_but_one_deleted(self):
        s = self.s
        self.open_page(f"/folder/duplicates?id={self.folder_id}",
                       lambda: len(s.find_xpath("//div[@class='duplicates-cluster']")) == 2)
        self.no_error_dialog()
        self.assertTrue(s.execute("return document.querySelector('.button-red').disabled"))
        self.shot("duplicates-01-clusters")

        rows = s.execute("return [...document.querySelectorAll('.duplicates-cluster')]"
                         ".map(r => [...r.querySelectorAll('.gallery-tile')].map(t => Number(t.dataset.id)))")
        trio = next(r for r in rows if len(r) == 3)
        trio_row = "//div[@class='duplicates-cluster'][.//*[@data-id='%d']]" % trio[0]
        self.click(trio_row + "//button[@title='Select all images in this group']", "the cluster button")
        s.wait_for(lambda: s.execute("return document.querySelectorAll('.gallery-tile-check').length") == 3,
                   what="three selection marks")
        self.find(trio_row + "//button[@title='Unselect all images in this group']", "the red button")
        self.shot("duplicates-02-cluster-selected")
        self.click(by_text("Unselect all", "button"), "Unselect all")
        s.wait_for(lambda: s.execute("return document.querySelectorAll('.gallery-tile-check').length") == 0,
                   what="the marks to go")

        # The viewer steps within a cluster and down to the next one.
        s.double_click(s.find_xpath(f"//*[@data-id='{rows[0][0]}']")[0])
        viewer = "return document.querySelector('.viewer-picture')?.getAttribute('alt')"
        paths = {i["id"]: i["path"] for i in self.images.values()}
        s.wait_for(lambda: s.execute(viewer) == paths[rows[0][0]], what="the viewer")
        s.press("\ue015")  # ArrowDown
        s.wait_for(lambda: s.execute(viewer) == paths[rows[1][0]], what="the next cluster")
        self.shot("duplicates-03-viewer-next-cluster")
        s.press(KEY_ESCAPE)
        s.wait_for(lambda: s.execute(viewer) is None, what="the viewer to close")

        # "Leave only this image" on the middle one of the three.
        s.record_calls()
        kept = trio[1]
        s.automation({"action": "answer", "kind": "menu", "value": 2})
        s.automation({"action": "answer", "kind": "ask", "value": True})
        s.context_click(s.find_xpath(f"//*[@data-id='{kept}']")[0])
        s.wait_for(lambda: len(s.find_xpath("//div[@class='duplicates-cluster']")) == 1,
                   timeout=60, what="the cluster to go")
        asks = s.recorded_calls("plugin:dialog|ask")
        self.assertEqual([(a["args"]["message"], a["args"]["title"], a["args"]["kind"]) for a in asks],
                         [("All other duplicate images will be deleted. Are you sure?",
                           "Image deletion", "warning")])
        gone = [trio[0], trio[2]]
        self.assertEqual([c["args"] for c in s.recorded_calls("delete_image")],
                         [{"imageId": i} for i in gone])
        for image_id in gone:
            self.assertFalse(os.path.exists(paths[image_id]), paths[image_id])
        self.assertTrue(os.path.exists(paths[kept]))
        listed = {i["id"] for i in self.invoke("list_images", {
            "folderId": self.folder_id, "offset": 0, "limit": 100, "searchTerm": ""})}
        self.assertIn(kept, listed)
        self.assertFalse(set(gone) & listed)
        self.assertEqual(len(s.recorded_calls("get_potential_duplicates")), 1)
        self.no_error_dialog()
        self.shot("duplicates-04-left-one")


if __name__ == "__main__":
    unittest.main()

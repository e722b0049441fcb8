"""End-to-end: the watermarks page of the real program. Designs are made in
the editor, previewed on a photo of the library by the real compositor, saved,
listed as cards and deleted after the (scripted) native confirmation."""

import os
import sqlite3
import unittest

from webdriver import ProgramTestCase, by_text, make_photos

LOGO = os.path.join(os.path.dirname(__file__), "..", "..", "config", "icons", "128x128.png")


class WatermarksPage(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.app.session
        library = os.path.join(cls.app.home, "Pictures")
        cls.photos = make_photos(library, size="960x640")
        added = s.invoke("add_folder", {"folderPath": library, "toOptimize": False,
                                        "detectFaces": False, "maxSideSize": 1920})
        assert "ok" in added, added
        s.wait_for(lambda: s.invoke("list_folders")["ok"][0]["images_count"] == len(cls.photos),
                   timeout=120, what="the photos to be listed")

    def click(self, xpath, what):
        self.app.session.click_xpath(xpath, what)

    def type_into(self, label, text):
        s = self.app.session
        field = s.find_xpath(f"//label[span[normalize-space(.)='{label}']]//input")[0]
        s.send_keys(field, text)

    def preview_size(self):
        return self.app.session.execute("""
            const img = document.querySelector('img[alt=Preview]');
            return img && img.complete && img.naturalWidth > 0
                ? [img.naturalWidth, img.naturalHeight] : null;""")

    def test_designs_are_previewed_saved_listed_and_deleted(self):
        s = self.app.session
        s.navigate("app://localhost/watermarks")
        s.wait_for(lambda: "No watermarks created yet" in s.body_text(), what="the empty page")
        self.assertNotIn("Something went wrong", s.body_text())
        s.screenshot("watermarks-empty")

        # A text design, previewed on a library photo before it is saved.
        self.click(by_text("Create your first watermark", "button"), "the create button")
        s.wait_for(lambda: "Create Watermark" in s.body_text(), what="the editor")
        self.type_into("Name", "Signature")
        self.type_into("Text", "© Holiday 2026")
        s.wait_for(lambda: "Click Generate Preview to see result" in s.body_text(),
                   what="a preview photo from the library")
        self.click(by_text("Generate Preview", "button"), "the preview button")
        self.assertEqual(s.wait_for(self.preview_size, timeout=60, what="the preview"), [960, 640])
        s.screenshot("watermarks-editor-text-preview")
        self.click(by_text("Create", "button"), "the save button")
        s.wait_for(lambda: "Create Watermark" not in s.body_text() and "Signature" in s.body_text(),
                   what="the saved design's card")

        # An image design from a picked file, tiled and turned.
        self.click(by_text("Create watermark", "button"), "the create button")
        s.wait_for(lambda: "Create Watermark" in s.body_text(), what="the editor")
        self.type_into("Name", "Logo")
        self.click(by_text("Image", "button"), "the image toggle")
        s.automation({"action": "answer", "kind": "open", "value": LOGO})
        self.click(by_text("Select image", "button"), "the image button")
        s.wait_for(lambda: "128x128.png (" in s.body_text(), what="the picked image")
        self.click(by_text("Tiled", "button"), "the tiled toggle")
        rotation = s.find_xpath("//label[starts-with(normalize-space(span), 'Rotation:')]//input")[0]
        s.send_keys(rotation, "\ue014" * 30)  # arrow right, one degree each
        s.wait_for(lambda: "Rotation: 30°" in s.body_text(), what="the rotation")
        self.click(by_text("Generate Preview", "button"), "the preview button")
        s.wait_for(lambda: "Generating preview..." not in s.body_text() and self.preview_size(),
                   timeout=60, what="the image preview")
        s.screenshot("watermarks-editor-image-preview")
        self.click(by_text("Create", "button"), "the save button")
        s.wait_for(lambda: "Logo" in s.body_text() and "Create Watermark" not in s.body_text(),
                   what="the second card")

        # Newest first by a creation time in whole seconds: two designs saved
        # within one second may come in either order.
        stored = sorted(s.invoke("list_watermarks")["ok"], key=lambda w: w["name"])
        self.assertEqual([(w["name"], w["watermark_type"], w["mode"], w["rotation"]) for w in stored],
                         [("Logo", "image", "tiled", 30.0), ("Signature", "text", "position", 0.0)])
        with open(LOGO, "rb") as f:
            self.assertEqual(stored[0]["image_data"], list(f.read()))
        text = s.body_text()
        for line in ['Text: "© Holiday 2026"', "Position: Bottom Right", "Spacing: 25% x 25%",
                     "Size: 10% | Opacity: 80% | Rotation: 30°"]:
            self.assertIn(line, text)
        s.screenshot("watermarks-cards")

        # Deleting asks first; yes removes the card.
        s.automation({"action": "answer", "kind": "ask", "value": True})
        card = "//li[.//h3[normalize-space(.)='Logo']]"
        self.click(f"{card}//button[@aria-label='Delete']", "the delete button")
        s.wait_for(lambda: not s.find_xpath(card), what="the card to go")
        self.assertEqual([w["name"] for w in s.invoke("list_watermarks")["ok"]], ["Signature"])

    def test_a_large_picture_is_stored_while_other_calls_answer(self):
        """A design whose picture is megabytes long is stored off the window's
        main thread: while its INSERT waits for a database held by another
        process, the page's other calls answer; once the database is free the
        design is answered and listed with every byte and its exact numbers."""
        s = self.app.session
        s.navigate("app://localhost/watermarks")
        s.wait_for(lambda: "Create watermark" in s.body_text(), what="the watermarks page")
        holder = sqlite3.connect(os.path.join(self.app.data_dir, "data.db"), isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN IMMEDIATE")
        s.execute("""
            const bytes = new Array(4000000);
            for (let i = 0; i < bytes.length; i++) bytes[i] = Math.imul(i, 2654435761) >>> 24;
            window.__big = {bytes, answer: null};
            const input = {name: 'Big', watermark_type: 'image', text_content: null,
                           text_color: null, image_data: bytes, image_format: 'png',
                           mode: 'tiled', position: 'top_left', tile_spacing_x: 25,
                           tile_spacing_y: 12.345678901, size_percent: 33.333333333333336,
                           opacity: 80, rotation: -45, margin_percent: 1e-300};
            window.__quillory.invoke('create_watermark', {input}).then(
                (v) => { window.__big.answer = {ok: v}; },
                (e) => { window.__big.answer = {err: e}; });""")
        self.assertIn("ok", s.invoke("list_folders"))
        self.assertIn("ok", s.invoke("get_app_settings"))
        self.assertIsNone(s.execute("return window.__big.answer;"), "answered before the database was free")
        holder.execute("COMMIT")

        summary = """
            const design = arguments[0];
            const bytes = window.__big.bytes;
            return [design.name, design.image_data.length === bytes.length &&
                    design.image_data.every((b, i) => b === bytes[i]),
                    design.tile_spacing_y, design.size_percent, design.rotation,
                    design.margin_percent];"""
        expected = ["Big", True, 12.345678901, 33.333333333333336, -45.0, 1e-300]
        s.wait_for(lambda: s.execute("return window.__big.answer;"), what="the stored design")
        created = s.execute("""
            const answer = window.__big.answer;
            if (!answer.ok) return answer;
            return (function () {%s})(answer.ok);""" % summary)
        self.assertEqual(created, expected)
        listed = s.execute_async("""
            const done = arguments[arguments.length - 1];
            const summary = function () {%s};
            window.__quillory.invoke('list_watermarks', {}).then(
                (designs) => done(designs.map((d) => summary(d))),
                (e) => done({err: e}));""" % summary)
        self.assertEqual(listed, [expected])
        design_id = s.execute("return window.__big.answer.ok.id;")
        self.assertEqual(s.invoke("delete_watermark", {"watermarkId": design_id}), {"ok": None})
        s.execute("delete window.__big;")


if __name__ == "__main__":
    unittest.main()

"""End-to-end: the home page of the real program. A folder of generated
photos is added through the page (the folder picker answers by script in
automation mode), indexed against the fake AI service and shown as a ready
card with its counters; the application settings save the gallery size."""

import os
import unittest

from webdriver import ProgramTestCase, make_photos


def xpath_text(text):
    return f"normalize-space(.)='{text}'"


class HomePage(ProgramTestCase):
    def open_home(self):
        s = self.app.session
        s.navigate("app://localhost/")
        return s.wait_for(lambda: s.find_xpath(f"//button[{xpath_text('Add folder')}]"),
                          what="the home page")[0]

    def click_text(self, text, tag="button"):
        s = self.app.session
        found = s.wait_for(lambda: s.find_xpath(f"//{tag}[{xpath_text(text)}]"), what=text)
        s.click(found[0])

    def test_1_a_folder_added_through_the_page_indexes_and_shows_its_card(self):
        s = self.app.session
        library = os.path.join(self.app.home, "Pictures", "Holiday 2026")
        photos = make_photos(library)
        add = self.open_home()
        # A build without a release server checks nothing and shows no error.
        self.assertNotIn("Something went wrong", s.body_text())

        s.automation({"action": "answer", "kind": "open", "value": library})
        s.click(add)
        s.wait_for(lambda: "Folder settings" in s.body_text(), what="the folder dialog")
        self.assertEqual(s.execute("return document.querySelector('.folder-dialog input').value"),
                         library)
        s.screenshot("home-add-folder-dialog")
        self.click_text("Save")

        card = f"//li[.//span[{xpath_text(library)}]]"
        s.wait_for(lambda: s.find_xpath(card), what="the new folder's card")

        def indexed():
            folders = s.invoke("list_folders")["ok"]
            done = [f for f in folders if f["path"] == library and f["indexing_status"] == "ready"
                    and f["indexed_count"] == len(photos)]
            return done[0] if done else None

        s.wait_for(indexed, timeout=120, what="the folder to be indexed")
        # The page polls once a minute; a new page load shows the state now.
        self.open_home()
        counters = f"{len(photos)} images, 0 videos, {len(photos)} indexed"
        # The totals line comes from its own call, which may answer later.
        totals = f"Indexed {len(photos)} images, 0 videos"
        s.wait_for(lambda: counters in s.body_text() and totals in s.body_text(),
                   what="the card's counters and the totals line")
        self.assertEqual(s.execute(
            "return [...document.querySelectorAll('.status-pill')].map(p => p.textContent)"),
            ["ready"])
        self.assertEqual(len(s.find_xpath(f"{card}//button")), 3)
        s.screenshot("home-ready-card")

        # The settings dialog of the card starts from the folder's stored values.
        s.click(s.find_xpath(f"{card}//button[@aria-label='Settings']")[0])
        s.wait_for(lambda: "Folder settings" in s.body_text(), what="the folder settings")
        fields = s.execute("""return [...document.querySelectorAll('.folder-dialog input')]
            .map(i => i.type === 'checkbox' ? i.checked : i.value)""")
        self.assertEqual(fields, [library, False, "1920", False, False])
        s.screenshot("home-folder-settings")
        s.click(s.find_xpath("//button[@aria-label='Close']")[0])
        s.wait_for(lambda: "Folder settings" not in s.body_text(), what="the dialog to close")

    def test_2_the_gallery_size_slider_saves_the_setting(self):
        s = self.app.session
        self.open_home()
        self.click_text("Settings")
        s.wait_for(lambda: "App Settings" in s.body_text(), what="the settings dialog")
        slider = s.find_xpath("//input[@type='range']")[0]
        self.assertEqual(s.execute("return document.querySelector('input[type=range]').value"), "2")
        s.send_keys(slider, "\ue014")  # arrow right: one position up, to "lg"
        s.wait_for(lambda: s.invoke("get_app_settings")["ok"]["gallery_size"] == "lg",
                   what="the size to be saved")
        s.wait_for(lambda: s.execute(
            "return document.querySelector('input[type=range]').value") == "3",
            what="the slider to show the saved size")
        self.assertIn("Download local model (~400MB)", s.body_text())
        s.screenshot("home-app-settings")
        self.click_text("Close")
        s.wait_for(lambda: "App Settings" not in s.body_text(), what="the dialog to close")


if __name__ == "__main__":
    unittest.main()

"""End-to-end: photos whose EXIF orientation turns them, in the real program.

The page shows an original through WebKit, which turns a JPEG upright by its
orientation tag; the grid's thumbnails and the face boxes the viewer draws on
the original must agree with it. The fake AI service finds the "face" where
the red quarter of the picture it was sent is, as a real service finds a face
where it is in the picture it was given, so a box lands on the red quarter
of the original only when the picture sent was upright.
Set QUILLORY_SCREENSHOTS to a directory to keep the grid and the viewer.
"""

import os
import struct
import subprocess

from webdriver import ProgramTestCase

# How each orientation stores an upright picture: the turn that undoes the
# one a viewer applies.
STORED_BY = {1: None, 3: "hflip,vflip", 6: "transpose=2", 8: "transpose=1"}
RED = [255, 0, 0]


def tagged(jpeg, orientation):
    """The JPEG with an Exif segment holding only the Orientation tag."""
    tiff = (b"MM\x00\x2a\x00\x00\x00\x08" + struct.pack(">H", 1) +
            struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + b"\x00\x00\x00\x00")
    segment = b"Exif\x00\x00" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(segment) + 2) + segment + jpeg[2:]


def make_turned_photo(path, orientation):
    """A 480 x 320 picture (red, green, blue and white quarters from the top
    left) stored turned as a camera held sideways or upside down stores it."""
    quarters = ("color=white:s=480x320,format=rgb24,"
                "drawbox=x=0:y=0:w=240:h=160:color=red:t=fill,"
                "drawbox=x=240:y=0:w=240:h=160:color=lime:t=fill,"
                "drawbox=x=0:y=160:w=240:h=160:color=blue:t=fill")
    turn = STORED_BY[orientation]
    jpeg = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", quarters + ("," + turn if turn else ""),
         "-frames:v", "1", "-q:v", "2", "-f", "image2pipe", "-c:v", "mjpeg", "-"],
        check=True, capture_output=True, timeout=60).stdout
    with open(path, "wb") as f:
        f.write(tagged(jpeg, orientation))


class TurnedPhotos(ProgramTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.app.session
        s.call("hide_app_update_notification")
        root = os.path.join(cls.app.home, "Turned")
        os.makedirs(root)
        cls.paths = {}
        for orientation in STORED_BY:
            cls.paths[orientation] = os.path.join(root, f"orientation-{orientation}.jpg")
            make_turned_photo(cls.paths[orientation], orientation)
        cls.service.control("/_control/config", {"face_colour": RED})
        folder = s.add_and_index(root, detect_faces=True)
        cls.folder_id = folder["id"]
        cls.images = {i["path"]: i for i in s.call("list_images", {
            "folderId": cls.folder_id, "offset": 0, "limit": 100, "searchTerm": ""})}
        for path in cls.paths.values():
            image = cls.images[path]["id"]
            s.wait_for(lambda: s.invoke("get_image_faces", {"imageId": image}).get("ok"),
                       timeout=300, what="the face boxes")

    def setUp(self):
        self.s = self.app.session

    def open_folder(self):
        self.s.navigate(f"app://localhost/folder?id={self.folder_id}")
        self.s.wait_for(lambda: self.s.execute(
            "const p = [...document.querySelectorAll('.gallery-tile-picture')];"
            "return p.length === arguments[0] && p.every(i => i.complete && i.naturalWidth > 0);",
            len(self.paths)), what="the thumbnails")

    def test_thumbnails_stand_as_the_originals_do(self):
        self.open_folder()
        self.s.shot("orientation-grid")
        sizes = self.s.execute(
            "return Object.fromEntries([...document.querySelectorAll('.gallery-tile')].map(t => {"
            "  const i = t.querySelector('.gallery-tile-picture');"
            "  return [t.dataset.id, [i.naturalWidth, i.naturalHeight]]; }));")
        for orientation, path in self.paths.items():
            with self.subTest(orientation=orientation):
                self.assertEqual(sizes[str(self.images[path]["id"])], [384, 256])

    def test_face_boxes_land_on_the_face_in_the_viewer(self):
        for orientation in (6, 3):
            with self.subTest(orientation=orientation):
                self.open_folder()
                image = self.images[self.paths[orientation]]["id"]
                tile = f"//*[@data-kind='image'][@data-id='{image}']"
                self.s.double_click(self.s.wait_for(lambda: self.s.find_xpath(tile),
                                                    what="the tile")[0])
                self.s.click_xpath("//button[@aria-label='Toggle person bounding boxes']",
                                   "the people button")
                box = self.s.wait_for(lambda: self.s.execute(
                    "const b = document.querySelector('.face-box');"
                    "const p = document.querySelector('.viewer-picture');"
                    "return b && p && p.complete && p.naturalWidth ? {"
                    "  picture: [p.naturalWidth, p.naturalHeight],"
                    "  box: [b.style.left, b.style.top, b.style.width, b.style.height]"
                    "    .map(parseFloat) } : null;"), what="the face box")
                self.s.shot(f"orientation-{orientation}-viewer-faces")
                # WebKit shows the original upright; the red quarter is its
                # top left, and the box must be there.
                self.assertEqual(box["picture"], [480, 320])
                for got, want in zip(box["box"], [0, 0, 50, 50]):
                    self.assertAlmostEqual(got, want, delta=2)

"""End-to-end: every page keeps its controls whole and within reach in the
real window, at the size the window opens with (1100x800), at its smallest
(1000x700) and in a roomy one (1100x1600), with long names, three people in
the folder page's filter, a "Similar To" picture, more collections than one
page holds and a long list of watermark designs in the export dialog.

In every navigation column and dialog each item keeps the height it has in the roomy
window (a column taller than the window scrolls instead of squeezing its
fields), nothing reaches past its right edge, and its last item can
be scrolled into view; nothing on a page scrolls sideways.
Set QUILLORY_SCREENSHOTS to a directory to keep every page at every size; a
column taller than the window is also kept scrolled to its end.
"""

import os
import unittest

import library
from webdriver import ELEMENT_KEY, start_module_program

ROOMY = (1100, 1600)
SIZES = [ROOMY, (1100, 800), (1000, 700)]
PEOPLE = [
    "Maximiliana Wilhelmina von Hohenzollern-Sigmaringen",
    "Bartholomew Christophersen",
    "Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaft",
]
LONG = "A collection with a long and descriptive name, number"

app = None
invoke = None
lib = {}

# For each container (a navigation column, a dialog): the height of each item
# (an item that scrolls by itself, and so may follow the window, stands for
# its own items), whatever reaches past the container's right edge or holds
# more than its box shows, whether it can scroll to its last item; and every
# element of the page that can be scrolled sideways.
MEASURE = """
const describe = (el) => el.tagName.toLowerCase() +
    (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).join('.') : '') +
    (el.getAttribute('aria-label') ? `[${el.getAttribute('aria-label')}]` : '') +
    (el.textContent ? ` "${el.textContent.trim().slice(0, 30)}"` : '');
const sideways = [document.scrollingElement, ...document.querySelectorAll('*')]
    .filter((el) => el && el.scrollWidth > el.clientWidth + 1 &&
            (el === document.scrollingElement ||
             ['auto', 'scroll'].includes(getComputedStyle(el).overflowX)))
    .map((el) => `${describe(el)}: ${el.scrollWidth} in ${el.clientWidth}`);
const scrolling = (el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowY);
const columns = [...document.querySelectorAll(arguments[0])].map((column) => {
  const box = column.getBoundingClientRect();
  const left = box.left + column.clientLeft;
  const right = left + column.clientWidth;
  const bottom = box.top + column.clientTop + column.clientHeight;
  const itemsOf = (el) => [...el.children].flatMap((child) => scrolling(child) ? itemsOf(child)
      : [[describe(child), child.getBoundingClientRect().height]]);
  const items = itemsOf(column);
  const cut = [...column.querySelectorAll('*')].filter((el) => el.clientHeight > 0 &&
      !scrolling(el) && el.scrollHeight > el.clientHeight + 1)
    .map((el) => `${describe(el)}: ${el.scrollHeight} in ${el.clientHeight}`);
  const outside = [...column.querySelectorAll('*')].filter((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && (r.right > right + 0.5 || r.left < left - 0.5);
  }).map((el) => {
    const r = el.getBoundingClientRect();
    return `${describe(el)}: ${Math.round(r.left)}..${Math.round(r.right)} in ${Math.round(left)}..${Math.round(right)}`;
  });
  const overflowY = getComputedStyle(column).overflowY;
  column.scrollTop = column.scrollHeight;
  const last = column.lastElementChild;
  const lastBottom = last ? last.getBoundingClientRect().bottom : bottom;
  return {items, outside, cut, overflowY, scrolls: column.scrollHeight > column.clientHeight,
          lastInView: lastBottom <= bottom + 0.5, window: [innerWidth, innerHeight]};
});
return {sideways, columns};
"""


def setUpModule():
    global app, invoke
    app = start_module_program().app
    invoke = app.session.call
    root = os.path.join(app.home, "Holiday pictures from the long summer in the mountains, 2024")
    library.make_pictures(root, 15, prefix="p")
    folder = app.session.add_and_index(root)
    fid = folder["id"]
    images = invoke("list_images", {"folderId": fid, "offset": 0, "limit": 100, "searchTerm": ""})
    for name in PEOPLE:
        invoke("create_face", {"folderId": fid, "name": name})
    for n in range(40):
        invoke("create_collection", {"folderId": fid, "name": f"{LONG} {n + 1}"})
    collections = invoke("list_collections", {"folderId": fid, "loadImages": False,
                                              "limit": 100, "offset": 0})
    for n, collection in enumerate(collections):
        invoke("add_image_to_collection", {"collectionId": collection["id"],
                                           "imageId": images[n % len(images)]["id"]})
    for image in images:
        invoke("add_image_to_favorites", {"imageId": image["id"]})
    invoke("create_group", {"folderId": fid, "name": "Evenings on the terrace with the whole family"})
    group = invoke("list_groups", {"folderId": fid})[0]
    invoke("add_image_to_group", {"groupId": group["id"], "imageId": images[0]["id"]})
    invoke("create_watermark", {"input": {
        "name": "A watermark with a name far longer than its card", "watermark_type": "text",
        "text_content": "Quillory", "text_color": "#FFFFFF", "image_data": None,
        "image_format": None, "mode": "position", "position": "bottom_right",
        "tile_spacing_x": 25, "tile_spacing_y": 25, "size_percent": 20, "opacity": 80,
        "rotation": 0, "margin_percent": 5}})
    for n in range(24):
        name = f"Watermark design number {n + 1} for the summer exports"
        if n == 0:
            name = "Agencyoftheholidaypicturesfromthelongsummerinthemountainsmark"
        invoke("create_watermark", {"input": {
            "name": name, "watermark_type": "image" if n % 2 else "text",
            "text_content": "Quillory", "text_color": "#FFFFFF", "image_data": None,
            "image_format": None, "mode": "tiled" if n % 3 else "position",
            "position": "bottom_right", "tile_spacing_x": 25, "tile_spacing_y": 25,
            "size_percent": 20, "opacity": 80, "rotation": 0, "margin_percent": 5}})
    people = {f["name"]: f["id"] for f in invoke("list_faces", {"folderId": fid})}
    lib.update(folder=fid, images=images, collection=collections[0]["id"], group=group["id"],
               person=people[PEOPLE[0]], people=[people[name] for name in PEOPLE])


class Layout(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.s = app.session
        self.addCleanup(self.s.set_window_rect, 1100, 800)

    def open(self, path, ready):
        self.s.set_window_rect(*SIZES[1])
        self.s.navigate("app://localhost" + path)
        self.s.wait_for(ready, what=f"{path} to show")

    def shown(self, text):
        return lambda: text in self.s.body_text()

    def measure_everywhere(self, name, containers=".nav-column", fixed_heights=True):
        """Measures the page at every size (roomy first) and checks it;
        `fixed_heights` False for a container whose items take a share of
        the window's height by design."""
        heights = None
        for width, height in SIZES:
            self.s.set_window_rect(width, height)
            self.s.wait_for(lambda: self.s.execute("return [innerWidth, innerHeight]") == [width, height],
                            what=f"the window at {width}x{height}")
            self.s.frames()
            self.s.shot(f"layout-{name}-{width}x{height}")
            found = self.s.execute(MEASURE, containers)
            if any(c["scrolls"] for c in found["columns"]):
                self.s.shot(f"layout-{name}-{width}x{height}-column-end")
            self.s.execute("document.querySelectorAll(arguments[0]).forEach(c => c.scrollTop = 0)",
                           containers)
            problems = [f"scrolls sideways: {what}" for what in found["sideways"]]
            for column in found["columns"]:
                problems += [f"past the right edge: {what}" for what in column["outside"]]
                problems += [f"taller than its box: {what}" for what in column["cut"]]
                if not column["lastInView"]:
                    problems.append("the last item cannot be scrolled into view")
                if column["scrolls"] and column["overflowY"] not in ("auto", "scroll"):
                    problems.append(f"taller than the window with overflow {column['overflowY']}")
            items = [c["items"] for c in found["columns"]]
            if heights is None:
                heights = items
            elif fixed_heights and items != heights:
                problems.append(f"items changed height: {items} (roomy: {heights})")
            with self.subTest(page=name, size=f"{width}x{height}"):
                self.assertEqual(problems, [])

    def test_folder_page_with_a_full_filter(self):
        fid = lib["folder"]
        first = lib["images"][0]["id"]
        tile = f"//*[@data-kind='image'][@data-id='{first}']"
        self.open(f"/folder?id={fid}", lambda: self.s.find_xpath(tile))
        app.session.automation({"action": "answer", "kind": "menu", "value": 5})  # "Add to collection"
        self.s.context_click(self.s.find_xpath(tile)[0])
        self.s.wait_for(self.shown(f"{LONG} 40"), what="the collection picker")
        self.measure_everywhere("folder-collection-picker", ".picker")
        self.s.click_xpath("//div[@class='picker']//button[@aria-label='Close']", "the picker's Close")
        for person in lib["people"]:
            self.s.execute("""
                const el = document.querySelector("select[aria-label='Filter by Person']");
                Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[0]);
                el.dispatchEvent(new Event('change', {bubbles: true}));""", str(person))
        self.s.wait_for(lambda: len(self.s.execute("return document.querySelectorAll('.chip')")) == 3,
                        what="three chips")
        app.session.automation({"action": "answer", "kind": "menu", "value": 3})  # "Find similar images"
        self.s.context_click(self.s.find_xpath(tile)[0])
        self.s.wait_for(lambda: self.s.execute(
            "const i = document.querySelector('.similar-to img'); return i && i.complete && i.naturalWidth > 0"),
            what="the Similar To picture")
        self.measure_everywhere("folder")
        # The window of 800 is too short for this column: the checks above
        # saw it scroll, not squeeze.
        self.s.set_window_rect(1100, 800)
        self.s.wait_for(lambda: self.s.execute("return innerHeight") == 800, what="the window at 800")
        self.assertTrue(self.s.execute(
            "const c = document.querySelector('.nav-column'); return c.scrollHeight > c.clientHeight"))

    def test_pages_with_a_pager(self):
        fid = lib["folder"]
        for name, path, ready in [
            ("favorites", f"/folder/favorites?id={fid}", lambda: self.s.execute(
                "return document.querySelectorAll('.favorite-tile').length") > 0),
            ("collections", f"/folder/collections?id={fid}", lambda: self.s.execute(
                "return document.querySelectorAll('.collection-card').length") == 36),
        ]:
            self.open(path, ready)
            self.measure_everywhere(name)

    def test_dialogs_with_long_lists(self):
        fid = lib["folder"]
        image = lib["images"][0]["id"]
        tile = f"//*[@data-kind='image'][@data-id='{image}']"
        self.open(f"/folder/collection?id={fid}&collectionId={lib['collection']}",
                  lambda: self.s.find_xpath(tile))
        self.s.click_xpath("//button[normalize-space(.)='Export to folder']", "Export to folder")
        self.s.wait_for(self.shown("Watermark design number 24"), what="the designs")
        self.measure_everywhere("export-dialog", "[role=dialog]")
        self.s.click_xpath("//*[@role='dialog']//button[normalize-space(.)='Cancel']", "Cancel")

        self.s.click(self.s.find_xpath(tile)[0])
        self.s.wait_for(lambda: self.s.execute("return document.querySelectorAll('.gallery-tile-check').length"),
                        what="the selection mark")
        app.session.automation({"action": "answer", "kind": "menu", "value": 4})  # "Move selected ..."
        # The page's own contextmenu event: WebKitWebDriver's right click ends
        # in a primary click, which would take the tile out of the selection.
        self.s.execute("arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, button: 2}))",
                       {ELEMENT_KEY: self.s.find_xpath(tile)[0]})
        self.s.wait_for(self.shown("Move 1 item to collection"), what="the move dialog")
        self.s.wait_for(lambda: self.s.execute(
            "return document.querySelectorAll('.move-dialog-target').length") == 39,
            what="the other collections in the move dialog")
        self.measure_everywhere("move-dialog", "[role=dialog]")
        self.s.click_xpath("//*[@role='dialog']//button[normalize-space(.)='Cancel']", "Cancel")

    def test_every_other_dialog(self):
        fid = lib["folder"]
        # The watermark editor's body, its form beside its preview, takes the
        # window's height and scrolls the form.
        for name, path, ready, opener, fixed in [
            ("folder-settings", "/", "Holiday pictures", "//button[@aria-label='Settings']", True),
            ("app-settings", "/", "Holiday pictures", "//button[normalize-space(.)='Settings']", True),
            ("watermark-editor", "/watermarks", "A watermark with a name",
             "//button[normalize-space(.)='Create watermark']", False),
            ("group-create", f"/folder/groups?id={fid}", "Evenings on the terrace",
             "//button[normalize-space(.)='+ Create Group']", True),
            ("group-edit", f"/folder/groups?id={fid}", "Evenings on the terrace",
             "//button[@aria-label='Edit']", True),
        ]:
            self.open(path, self.shown(ready))
            self.s.click_xpath(opener, f"the button that opens the {name} dialog")
            self.s.wait_for(lambda: self.s.find_xpath("//*[@role='dialog']"), what=f"the {name} dialog")
            self.measure_everywhere(name, "[role=dialog]", fixed)

    def test_every_other_page(self):
        fid = lib["folder"]
        for name, path, text in [
            ("home", "/", "Holiday pictures"),
            ("info", "/info", "Release Notes"),
            ("watermarks", "/watermarks", "A watermark with a name"),
            # The button shows while the title still says "Loading...": wait for the name.
            ("collection", f"/folder/collection?id={fid}&collectionId={lib['collection']}", LONG),
            ("groups", f"/folder/groups?id={fid}", "Evenings on the terrace"),
            ("group", f"/folder/group?id={fid}&groupId={lib['group']}", "Evenings on the terrace"),
            ("people", f"/folder/faces?id={fid}", PEOPLE[2]),
            ("person", f"/folder/faces?id={fid}&face_id={lib['person']}", "Back to"),
            ("duplicates", f"/folder/duplicates?id={fid}", "Back to folder"),
            ("reimagines", f"/folder/reimagines?id={fid}", "Back to folder"),
            ("not-found", "/404", "This page could not be found."),
        ]:
            self.open(path, self.shown(text))
            self.measure_everywhere(name)


if __name__ == "__main__":
    unittest.main()

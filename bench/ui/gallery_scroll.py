#!/usr/bin/python3
"""Scrolling a 20,000-image folder in the real window.

Builds a library of N pictures (default 20,000: 200 distinct 320x240 JPEGs,
each copied with a unique trailer so every file has its own hash), indexes it
in the real program, opens its gallery page and measures, in the page:

  load   scrolling to the end a screen at a time until every page of 96 has
         arrived (about N / 96 requests): time taken and frame intervals;
  fling  a scripted scroll over the whole loaded list in 2,000 animation
         frames (more than a screen per frame: every frame brings new rows);
  glide  600 frames at 60 px per frame (an ordinary wheel or touchpad scroll);

for each: frames rendered per second, frames slower than 33 and 50 ms, the
slowest frame, long tasks when the engine reports them, and the most tiles
in the document at once. Memory: resident set of the page's web process
before loading, after loading everything and after scrolling.

The AI service address points at a closed port: the folder's post-processing
then only fails to connect, batch after batch, while the page is measured
(light work; waiting for it to give up takes longer than the rest).

Run under a virtual display from the repository root, after building:
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
      /usr/bin/python3 bench/ui/gallery_scroll.py build/bin/quillory [N]
"""

import json
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import library  # noqa: E402
from webdriver import QuilloryUnderDriver  # noqa: E402

MEASURE = """
window.__result = null; const done = (r) => { window.__result = r; };
const [frames, step] = arguments;
const box = document.querySelector('.gallery-scroll');
box.scrollTop = 0;
const gaps = [];
let most = 0, longTasks = 0, observer = null;
if (window.PerformanceObserver &&
    (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
  observer = new PerformanceObserver((list) => { longTasks += list.getEntries().length; });
  observer.observe({entryTypes: ['longtask']});
}
let last = null, n = 0;
const start = performance.now();
const tick = (now) => {
  if (last !== null) gaps.push(now - last);
  last = now;
  most = Math.max(most, document.querySelectorAll('.gallery-tile').length);
  if (n++ >= frames) {
    if (observer) observer.disconnect();
    const seconds = (performance.now() - start) / 1000;
    done({frames: gaps.length, seconds, gaps, most, longTasks: observer ? longTasks : null,
          reached: box.scrollTop, height: box.scrollHeight});
    return;
  }
  box.scrollTop += step === 0 ? box.scrollHeight / frames : step;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

LOAD = """
window.__result = null; const done = (r) => { window.__result = r; };
const want = arguments[0];
const box = document.querySelector('.gallery-scroll');
const gaps = [];
let last = null, most = 0;
const start = performance.now();
const tick = (now) => {
  if (last !== null) gaps.push(now - last);
  last = now;
  most = Math.max(most, document.querySelectorAll('.gallery-tile').length);
  box.scrollTop = box.scrollHeight;
  const idle = document.querySelector('.load-bar').dataset.loading === 'false';
  const bottom = box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
  // Every page is in once the grid holds no empty row for more to come.
  const grid = document.querySelector('.gallery-grid');
  const row = document.querySelector('.gallery-row');
  const rows = row ? Math.round(parseFloat(grid.style.height) / parseFloat(row.style.height)) : 0;
  const complete = row && rows === Math.ceil(want / row.children.length);
  if (idle && bottom && complete) {
    done({frames: gaps.length, seconds: (performance.now() - start) / 1000, gaps, most});
    return;
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    out.append(int(entry))
            except OSError:
                pass
    return out


def web_processes(driver_pid):
    """The page's web processes: children of the program the driver started."""
    found = []
    for app_pid in children(driver_pid):
        for pid in children(app_pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().startswith("WebKitWebProces"):
                        found.append(pid)
            except OSError:
                pass
    return found


def page_rss_mib(app):
    return sum(rss_kib(p) for p in web_processes(app.driver.pid)) / 1024


def summary(name, result):
    gaps = sorted(result["gaps"])
    fps = result["frames"] / result["seconds"] if result["seconds"] else 0
    median = gaps[len(gaps) // 2] if gaps else 0
    return (f"{name}: {result['frames']} frames in {result['seconds']:.1f} s = {fps:.1f} fps; "
            f"median frame {median:.1f} ms, slowest {gaps[-1] if gaps else 0:.0f} ms, "
            f"> 33 ms: {sum(g > 33 for g in gaps)}, > 50 ms: {sum(g > 50 for g in gaps)}; "
            f"long tasks: {result.get('longTasks')}; most tiles in the document: {result['most']}")


def make_library(root, count):
    base = os.path.join(root, "_base_pictures")
    paths = library.make_pictures(base, 200, prefix="p") if count >= 200 else \
        library.make_pictures(base, count, prefix="p")
    now = int(time.time())
    pictures = os.path.join(root, "pictures")
    for i in range(count):
        folder = os.path.join(pictures, f"{i // 500:03d}")
        os.makedirs(folder, exist_ok=True)
        source = paths[i % len(paths)]
        target = os.path.join(folder, f"{i:05d}{os.path.splitext(source)[1]}")
        with open(source, "rb") as f:
            data = f.read()
        with open(target, "wb") as f:
            f.write(data + b"quillory-bench-%d" % i)  # after the end of the image: a new hash
        os.utime(target, (now - i * 60, now - i * 60))
    shutil.rmtree(base)
    return pictures


# Each measurement runs in the page and leaves its result in window.__result:
# one WebDriver call waiting for minutes would outlast the client's time-outs.
def run(s, script, *args):
    s.execute(script, *args)
    return s.wait_for(lambda: s.execute("return window.__result"), timeout=3600, what="the measurement")


def main():
    binary = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/bin/quillory"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.environ["SERVER_URL"] = "http://127.0.0.1:1/api"
    app = QuilloryUnderDriver(binary)
    try:
        s = app.session
        s.invoke("hide_app_update_notification")
        started = time.monotonic()
        pictures = make_library(app.home, count)
        print(f"library: {count} files in {time.monotonic() - started:.0f} s", flush=True)
        started = time.monotonic()
        folder = s.invoke("add_folder", {"folderPath": pictures, "toOptimize": False,
                                         "detectFaces": False, "maxSideSize": 1920})["ok"]

        def scanned():
            for f in s.invoke("list_folders")["ok"]:
                if f["id"] == folder["id"] and f["images_count"] >= count:
                    return True
            return False

        s.wait_for(scanned, timeout=3600, what="the scan")
        print(f"indexed by the program in {time.monotonic() - started:.0f} s", flush=True)

        s.navigate(f"app://localhost/folder?id={folder['id']}")
        s.wait_for(lambda: s.execute("return document.querySelectorAll('.gallery-tile').length"),
                   timeout=60, what="the first tiles")
        time.sleep(2)
        before = page_rss_mib(app)
        # Counts distinct ids that have been shown, to know when all pages are in.
        s.execute("""
            window.__seen = new Set(); window.__shown = 0;
            new MutationObserver(() => {
              for (const t of document.querySelectorAll('.gallery-tile')) window.__seen.add(t.dataset.id);
              window.__shown = window.__seen.size;
            }).observe(document.querySelector('.gallery-scroll'), {childList: true, subtree: true});""")
        load = run(s, LOAD, count)
        shown = s.execute("return window.__shown")
        loaded = page_rss_mib(app)
        fling = run(s, MEASURE, 2000, 0)
        glide = run(s, MEASURE, 600, 60)
        after = page_rss_mib(app)
        height = s.execute("return document.querySelector('.gallery-scroll').scrollHeight")
        nodes = s.execute("return document.getElementsByTagName('*').length")
        print(json.dumps({"window": s.window_rect(), "load_average": os.getloadavg()}))
        print(f"distinct tiles seen while loading: {shown} of {count}; grid height {height} px; "
              f"elements in the document at the end: {nodes}")
        print(summary("load (all pages of 96)", load))
        print(summary("fling (whole list in 2000 frames)", fling))
        print(summary("glide (60 px per frame)", glide))
        print(f"web process resident memory: {before:.0f} MiB before loading, {loaded:.0f} MiB "
              f"with {count} records loaded, {after:.0f} MiB after scrolling")
    finally:
        app.close()


if __name__ == "__main__":
    main()

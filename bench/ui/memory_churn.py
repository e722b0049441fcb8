#!/usr/bin/python3
"""Memory of a long-running program under steady churn of a fixed library.

Builds a library in a fresh home: a gallery folder of N small pictures
(default 2,000; copies of 200 generated JPEGs and PNGs, each with its own
hash) and, beside them, a churn set of M camera-sized photos (default 40,
up to 4032x3024). The real program indexes it with the fake AI service, opens
the folder's gallery and scrolls it; then, for the whole run (default one
hour), every cycle of about a second:

  renames    four churn files move to another name and back again later
  overwrite  two churn files are written again with other pictures (a new
             hash each time: decoded, thumbnailed and sent to the service)
  listing    the gallery's first page, and a page further down
  search     a text search of the folder (a new text every cycle, as typing
             would send; every twentieth search repeats an earlier text)
  scroll     the gallery jumps to another place and glides a little

Every `interval` seconds it prints a row: the time, the program's anonymous
and total resident memory (RssAnon and VmRSS of /proc/<pid>/status) and the
same for the page's web process (the WebKitWebProcess children of the
program), in MiB. The first row is taken once the library is indexed and the
gallery open, before any churn.

Run under a virtual display from the repository root, after building:
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \\
      /usr/bin/python3 bench/ui/memory_churn.py build/bin/quillory \\
      [--minutes 60] [--interval 60] [--pictures 2000] [--churn 40] [--csv out.csv]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import library  # noqa: E402
from webdriver import QuilloryWithFakeService, WebDriverError  # noqa: E402
from gallery_scroll import children  # noqa: E402

# Camera-like sizes for the churn set, landscape and portrait.
CHURN_SIZES = ["4032x3024", "3024x4032", "4000x2250", "2592x1944", "1920x1080"]
SEARCH_WORDS = ["red", "kite", "beach", "sunset", "dog", "mountain", "snow", "city",
                "night", "river", "forest", "portrait", "family", "car", "flower"]

SCROLL = """
const [where] = arguments;
const box = document.querySelector('.gallery-scroll');
if (!box) return false;
box.scrollTop = where * box.scrollHeight;
let n = 0;
const glide = () => { box.scrollTop += 40; if (++n < 30) requestAnimationFrame(glide); };
requestAnimationFrame(glide);
return true;
"""


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def processes(driver_pid):
    """(program pid, [its web process pids])."""
    program = None
    for pid in children(driver_pid):
        if comm(pid).startswith("quillory"):
            program = pid
    webs = [p for p in children(program) if comm(p).startswith("WebKitWebProces")] \
        if program else []
    return program, webs


def sample(driver_pid):
    program, webs = processes(driver_pid)
    mib = lambda kib: kib / 1024  # noqa: E731
    return {
        "app_anon": mib(status_kib(program, "RssAnon")),
        "app_total": mib(status_kib(program, "VmRSS")),
        "web_anon": mib(sum(status_kib(p, "RssAnon") for p in webs)),
        "web_total": mib(sum(status_kib(p, "VmRSS") for p in webs)),
    }


def make_gallery(folder, count):
    base = os.path.join(os.path.dirname(folder), "_base_pictures")
    sources = library.make_pictures(base, min(count, 200), prefix="p")
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        source = sources[i % len(sources)]
        with open(source, "rb") as f:
            data = f.read()
        with open(os.path.join(folder, f"g{i:05d}{os.path.splitext(source)[1]}"), "wb") as f:
            f.write(data + b"quillory-bench-%d" % i)  # after the end of the image: a new hash
    shutil.rmtree(base)


def make_variants(folder, count):
    """Camera-sized photos: `count` distinct ones to start from, plus as many
    again to overwrite them with (moving test patterns, one run per size)."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    per_size = -(-count * 2 // len(CHURN_SIZES))
    for k, size in enumerate(CHURN_SIZES):
        template = os.path.join(folder, f"v{k}_%03d.jpg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=size={size}:rate=5", "-frames:v", str(per_size),
                        "-q:v", "3", template], check=True, timeout=1200)
        paths += [template % (i + 1) for i in range(per_size)]
    random.shuffle(paths)
    return paths[:count * 2]


def write_over(path, source, serial):
    with open(source, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data + b"quillory-churn-%d" % serial)


class Churn:
    """The churn set's files: their current names and what to do next."""

    def __init__(self, folder, variants, count):
        self.folder = folder
        self.variants = variants
        self.names = [f"churn-{i:03d}.jpg" for i in range(count)]
        self.moved = [False] * count
        self.serial = 0
        os.makedirs(folder, exist_ok=True)
        for i, name in enumerate(self.names):
            write_over(self.path(i), variants[i], self.next_serial())

    def next_serial(self):
        self.serial += 1
        return self.serial

    def path(self, i):
        name = self.names[i]
        return os.path.join(self.folder, name.replace(".jpg", "-moved.jpg") if self.moved[i]
                            else name)

    def rename(self, i):
        before = self.path(i)
        self.moved[i] = not self.moved[i]
        os.rename(before, self.path(i))

    def overwrite(self, i):
        write_over(self.path(i), random.choice(self.variants), self.next_serial())


def invoke_quietly(s, command, args):
    try:
        s.invoke(command, args)
    except WebDriverError:
        pass  # a page being replaced under the call: the next cycle tries again


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary", nargs="?", default="build/bin/quillory")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--interval", type=float, default=60, help="seconds between rows")
    parser.add_argument("--pictures", type=int, default=2000)
    parser.add_argument("--churn", type=int, default=40)
    parser.add_argument("--csv", help="also write the rows to this file")
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    random.seed(options.seed)

    running = QuilloryWithFakeService(os.path.abspath(options.binary))
    app = running.app
    csv = open(options.csv, "w") if options.csv else None
    try:
        s = app.session
        s.invoke("hide_app_update_notification")
        root = os.path.join(app.home, "library")
        started = time.monotonic()
        make_gallery(os.path.join(root, "gallery"), options.pictures)
        variants = make_variants(os.path.join(app.home, "variants"), options.churn)
        churn = Churn(os.path.join(root, "churn"), variants, options.churn)
        print(f"library: {options.pictures} + {options.churn} files in "
              f"{time.monotonic() - started:.0f} s", flush=True)
        started = time.monotonic()
        folder = s.add_and_index(root, timeout=3600)
        print(f"indexed in {time.monotonic() - started:.0f} s", flush=True)
        s.navigate(f"app://localhost/folder?id={folder['id']}")
        s.wait_for(lambda: s.execute("return document.querySelectorAll('.gallery-tile').length"),
                   timeout=60, what="the first tiles")
        time.sleep(5)

        header = "minute,app_anon_mib,app_total_mib,web_anon_mib,web_total_mib,cycles"
        print(header, flush=True)
        if csv:
            csv.write(header + "\n")

        def report(cycles):
            m = sample(app.driver.pid)
            row = (f"{(time.monotonic() - begin) / 60:.1f},{m['app_anon']:.0f},"
                   f"{m['app_total']:.0f},{m['web_anon']:.0f},{m['web_total']:.0f},{cycles}")
            print(row, flush=True)
            if csv:
                csv.write(row + "\n")
                csv.flush()

        begin = time.monotonic()
        end = begin + options.minutes * 60
        next_report = begin
        cycles = 0
        searches = []
        count = options.churn
        while True:
            now = time.monotonic()
            if now >= next_report:
                report(cycles)
                next_report += options.interval
            if now >= end:
                break
            for i in random.sample(range(count), 4):
                churn.rename(i)
            for i in random.sample(range(count), 2):
                churn.overwrite(i)
            page = {"folderId": folder["id"], "limit": 96, "searchTerm": ""}
            invoke_quietly(s, "list_images", {**page, "offset": 0})
            invoke_quietly(s, "list_images",
                           {**page, "offset": random.randrange(0, options.pictures, 96)})
            if searches and cycles % 20 == 0:
                term = random.choice(searches)
            else:
                term = " ".join(random.sample(SEARCH_WORDS, 2)) + f" {cycles}"
                searches.append(term)
            invoke_quietly(s, "list_images", {**page, "offset": 0, "searchTerm": term})
            try:
                if not s.execute(SCROLL, random.random()):
                    s.navigate(f"app://localhost/folder?id={folder['id']}")
            except WebDriverError:
                pass
            cycles += 1
            time.sleep(max(0.0, 1.0 - (time.monotonic() - now)))
    finally:
        if csv:
            csv.close()
        running.close()


if __name__ == "__main__":
    main()

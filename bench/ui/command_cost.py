#!/usr/bin/python3
"""What an awaited command costs inside the page, beside the bridge alone.

Indexes a folder of N generated pictures (default 120) in the real program
with the fake AI service, then runs in the page, one call awaited after the
other, `calls` times each (default 2,000):

  bridge            plugin:app|version (answered by the shell itself: the
                    IPC round trip with no back-end work)
  get_app_settings  a trivial synchronous command
  get_user_info     a small asynchronous command (two counts on a worker)
  list_images/50    the plain first page of 50 rows of the folder

and prints the mean and median milliseconds per call of each.

Run under a virtual display from the repository root, after building:
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \\
      /usr/bin/python3 bench/ui/command_cost.py build/bin/quillory [N] [calls]
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import library  # noqa: E402
from webdriver import QuilloryWithFakeService  # noqa: E402

MEASURE = """
window.__result = null;
const [command, args, calls] = arguments;
const times = [];
(async () => {
  const first = performance.now();
  for (let i = 0; i < calls; ++i) {
    const start = performance.now();
    await window.__quillory.invoke(command, args);
    times.push(performance.now() - start);
  }
  const total = performance.now() - first;
  times.sort((a, b) => a - b);
  window.__result = {mean: total / calls, median: times[times.length >> 1]};
})().catch((e) => { window.__result = {error: String(e)}; });
"""


def measure(s, command, args, calls):
    s.execute(MEASURE, command, args, calls)
    return s.wait_for(lambda: s.execute("return window.__result"), timeout=600,
                      what=f"{command} calls")


def main():
    binary = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/bin/quillory"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    calls = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    running = QuilloryWithFakeService(binary)
    try:
        s = running.app.session
        s.invoke("hide_app_update_notification")
        pictures = os.path.join(running.app.home, "pictures")
        library.make_pictures(pictures, count)
        folder = s.invoke("add_folder", {"folderPath": pictures, "toOptimize": False,
                                         "detectFaces": False, "maxSideSize": 1920})["ok"]

        def ready():
            for f in s.invoke("list_folders")["ok"]:
                if f["id"] == folder["id"] and f["indexing_status"] == "ready":
                    return True
            return False

        s.wait_for(ready, timeout=600, what="the folder to be ready")
        time.sleep(1)
        page = {"folderId": folder["id"], "offset": 0, "limit": 50}
        rows = len(s.invoke("list_images", page)["ok"])
        for name, command, args in [("bridge", "plugin:app|version", {}),
                                    ("get_app_settings", "get_app_settings", {}),
                                    ("get_user_info (async)", "get_user_info", {}),
                                    (f"list_images/{rows}", "list_images", page)]:
            measure(s, command, args, min(calls, 200))  # warm-up
            result = measure(s, command, args, calls)
            if "error" in result:
                print(f"{name}: failed: {result['error']}")
                continue
            print(f"{name}: mean {result['mean']:.3f} ms, median {result['median']:.3f} ms "
                  f"per awaited call ({calls} calls)", flush=True)
        print(f"load average: {os.getloadavg()}")
    finally:
        running.close()


if __name__ == "__main__":
    main()

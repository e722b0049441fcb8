"""The desktop opener that exports, "Open log file" and the like start
(xdg-open, looked up on the program's PATH) is on this machine, and it comes
from a Debian package that scripts/install-deps installs: a machine set up
by the script alone must have it, or every export writes its files and then
fails to open the folder."""

import os
import re
import shutil
import subprocess
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "install-deps")
# The search path a desktop session starts programs with.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
OPENER = "xdg-open"


def script_packages():
    """The Debian packages of the script's apt_packages=( ... ) list."""
    with open(SCRIPT, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"^apt_packages=\((.*?)^\)", text, re.MULTILINE | re.DOTALL)
    if not found:
        raise AssertionError("no apt_packages list in scripts/install-deps")
    return set(found.group(1).split())


def owning_package(path):
    """The Debian package that installed `path`, or None."""
    answer = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)],
                            capture_output=True, text=True)
    if answer.returncode != 0:
        return None
    return answer.stdout.split(":", 1)[0].strip()


class DesktopOpener(unittest.TestCase):

    def test_is_installed(self):
        self.assertIsNotNone(shutil.which(OPENER, path=SYSTEM_PATH),
                             f"{OPENER} is not on {SYSTEM_PATH}: run scripts/install-deps")

    def test_comes_from_a_package_that_the_script_installs(self):
        path = shutil.which(OPENER, path=SYSTEM_PATH)
        if path is None:
            self.skipTest(f"{OPENER} is not installed (see test_is_installed)")
        package = owning_package(path)
        self.assertIsNotNone(package, f"{path} belongs to no Debian package")
        self.assertIn(package, script_packages())


if __name__ == "__main__":
    unittest.main()

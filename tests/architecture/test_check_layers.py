"""The layer check on small trees: each case adds one file to a sound tree."""
import importlib.machinery
import os
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layers")
check_layers = importlib.machinery.SourceFileLoader("check_layers", SCRIPT).load_module()

LAYERS = "platform/*\ncore\nimages videos\nshell\napp\n"
SOUND = {
    "src/platform/fd/fd.h": "",
    "src/core/db.h": '#include "platform/fd/fd.h"\n',
    "src/images/a.cpp": '#include "core/db.h"\n',
    "src/videos/b.cpp": '#include "core/db.h"\n',
    "src/shell/run.cpp": '#include "images/a.h"\n',
    "src/images/a.h": "",
    "src/images/detail/steps.h": "",
    "src/videos/b.h": "",
    "src/shell/run.h": "",
    "src/images/CMakeLists.txt": "target_link_libraries(quillory_images PUBLIC quillory_core)\n",
    "app/main.cpp": '#include "shell/run.h"\n',
    "app/CMakeLists.txt": "target_link_libraries(quillory PRIVATE quillory_shell)\n",
}

CASES = [
    ("sound tree", {}, []),
    ("include from below", {"src/core/x.cpp": '#include "images/a.h"\n'},
     ["include of a higher layer: src/core/x.cpp: images/a.h",
      "include cycle among: core, images"]),
    ("platform reaching up", {"src/platform/fd/x.cpp": '#include "core/db.h"\n'},
     ["include of a higher layer: src/platform/fd/x.cpp: core/db.h",
      "include cycle among: core, platform/fd"]),
    ("link from below", {"src/core/CMakeLists.txt":
                         "target_link_libraries(quillory_core PUBLIC quillory_shell)\n"},
     ["link of a higher layer: src/core/CMakeLists.txt: quillory_core -> quillory_shell"]),
    ("module without a place", {"src/extras/e.cpp": '#include "core/db.h"\n'},
     ["module extras has no place in src/module_layers.txt"]),
    ("cycle within a layer", {"src/videos/c.cpp": '#include "images/a.h"\n',
                              "src/images/d.cpp": '#include "videos/b.h"\n'},
     ["include cycle among: images, videos"]),
    ("same layer without a cycle", {"src/videos/c.cpp": '#include "images/a.h"\n'}, []),
    ("internal header of another module", {"src/videos/e.cpp": '#include "images/detail/steps.h"\n'},
     ["include of another module's internal header: src/videos/e.cpp: images/detail/steps.h"]),
    ("own internal header", {"src/images/f.cpp": '#include "images/detail/steps.h"\n'}, []),
    ("system and unknown headers", {"src/core/y.cpp": '#include <vector>\n#include "gone.h"\n'},
     []),
]


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, extra, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                files = dict(SOUND, **extra)
                files["src/module_layers.txt"] = LAYERS
                for path, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                        out.write(text)
                self.assertEqual(check_layers.check(root), expected)


if __name__ == "__main__":
    unittest.main()

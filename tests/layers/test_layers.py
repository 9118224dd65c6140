"""The layering check: the tree keeps its layers, and the check catches an include
that runs up, a room beside another that it does not use, and a circle in layers.txt."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(TREE, "scripts", "check_layers.py")


def run_check(tree):
    r = subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)
    return r.returncode, r.stdout


class Layers(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        code, out = run_check(TREE)
        self.assertEqual(code, 0, out)

    def test_includes_that_break_the_layers_are_named(self):
        # The tree's own layers.txt, with one file that includes what its room may not.
        cases = [
            ("a bottom room including the capture", "base/Probe.h", "capture/Mhtml.h",
             "base does not use capture"),
            ("the log including the file layer above it", "log/Probe.cpp", "files/FileSys.h",
             "log does not use files"),
            ("the unpacker including the capture beside it", "unpack/Probe.cpp", "capture/Mhtml.h",
             "unpack does not use capture"),
            ("a room inside a room including its parent's caller", "mime/reader/Probe.cpp", "cache/HttpCache.h",
             "mime/reader does not use cache"),
        ]
        for name, path, include, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                shutil.copy(os.path.join(TREE, "layers.txt"), tmp)
                os.makedirs(os.path.join(tmp, os.path.dirname(path)))
                with open(os.path.join(tmp, path), "w") as f:
                    f.write(f'#include "{include}"\n')
                code, out = run_check(tmp)
                self.assertEqual(code, 1, out)
                self.assertIn(f"{path}:1: includes {include}: {message}", out)

    def test_allowed_includes_and_unlisted_folders(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(os.path.join(TREE, "layers.txt"), tmp)
            os.makedirs(os.path.join(tmp, "capture"))
            os.makedirs(os.path.join(tmp, "drawer"))
            with open(os.path.join(tmp, "capture", "Probe.cpp"), "w") as f:
                # Rooms reached down the lines, and headers outside the tree.
                f.write('#include "base/StringBuffer.h"\n#include "http/HttpResult.h"\n#include <vector>\n')
            with open(os.path.join(tmp, "drawer", "Stuff.cpp"), "w") as f:
                f.write("\n")
            code, out = run_check(tmp)
            self.assertEqual(code, 1, out)
            self.assertEqual(out.splitlines()[0], "drawer/Stuff.cpp: in no room of layers.txt")
            self.assertNotIn("capture/Probe.cpp", out)

    def test_a_line_naming_a_room_above_it_is_refused(self):
        # A room that names one not yet listed would let two rooms use each other.
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "layers.txt"), "w") as f:
                f.write("base:\nlog: base http\nhttp: log\n")
            code, out = run_check(tmp)
            self.assertEqual(code, 1, out)
            self.assertIn("layers.txt:2: log uses http, which is not listed below it", out)


if __name__ == "__main__":
    unittest.main()

"""Running a capture of a web address through the real binary into a temporary
folder, for the end-to-end tests."""
import email
import email.policy
import os
import subprocess
import tempfile
import unittest

from loopback import LoopbackServer


def capture_archive(test, webkeep, url, timeout=300):
    """Captures url (with a resources folder of its own); asserts the run succeeded
    and returns the archive's bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.mht")
        res = os.path.join(tmp, "res")
        os.mkdir(res)
        proc = subprocess.run([webkeep, "-url=" + url, "-out=" + out, "-resources=" + res],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        test.assertEqual(proc.returncode, 0, proc.stdout.decode("utf-8", "replace"))
        with open(out, "rb") as f:
            return f.read()


def read_related(test, raw):
    """The archive as a message; asserts it is multipart/related."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    test.assertEqual(msg.get_content_type(), "multipart/related")
    return msg


class FileTableCase(unittest.TestCase):
    """A test case whose class serves its FILES table (path -> (bytes, content type))
    from one loopback server for all its tests; skipped where WEBKEEP names no binary."""
    FILES = {}

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("WEBKEEP"):
            raise unittest.SkipTest("WEBKEEP is not set")
        cls.server = LoopbackServer(files=cls.FILES).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

"""Running the real binary from the end-to-end tests.

WEBKEEP in the environment names the binary (ctest sets it), else webkeep on the
PATH. Every run starts with an empty standard input, keeps both outputs and the peak
resident memory, and is ended (failing the test) when it outlasts its deadline,
which WEBKEEP_TEST_TIMEOUT_SCALE stretches (deadlines.py).

The peak the kernel reports for a child of this process is at least this process's
own size when it started the child: Linux carries the high-water mark of the address
space a process leaves at exec into the program it runs. That is a fair upper bound,
but a test that compares peaks asks for measure_peak, which runs the binary under
GNU time (/usr/bin/time, package time): its own small fork starts the binary, whose
peak is then the program's alone.

A test that builds the environment of a run itself still passes the sanitizer
variables on, so that a sanitizer build reports where the test run sends reports.
"""
import email
import email.policy
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

import deadlines
from loopback import LoopbackServer

WEBKEEP = os.environ.get("WEBKEEP") or shutil.which("webkeep") or ""
# The program that unpacks an archive another program wrote (the command line unpacks
# only what it captures): tests/support/unpack_archive.cpp, built beside the tests.
UNPACK_ARCHIVE = os.environ.get("WEBKEEP_UNPACK_ARCHIVE") or ""


def built_with_address_sanitizer():
    """Whether the binary under test is the sanitizer build (whose memory figures and
    loaded libraries differ from the ordinary build's)."""
    with open(WEBKEEP, "rb") as f:
        return b"__asan_init" in f.read()
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
USAGE_EXIT = 255    # -1 as the shell sees it
FAILED_EXIT = 254   # -2

needs_binary = unittest.skipUnless(WEBKEEP and os.path.exists(WEBKEEP), "webkeep binary not built")


class Run:
    """How a run ended: returncode (negative: the signal that ended it), stdout,
    stderr, peak (resident memory, bytes). Unpacks as (returncode, stdout, stderr)."""

    def __init__(self, returncode, stdout, stderr, peak):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.peak = peak

    @property
    def text(self):
        return self.stdout.decode("utf-8", "replace")

    def __iter__(self):
        return iter((self.returncode, self.stdout, self.stderr))


def as_nobody():
    """A preexec_fn that gives up root before the binary runs (root may write any
    folder, so a test of a folder that takes no new file needs it), or None when the
    test does not run as root."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgid(65534)
        os.setuid(65534)
    return drop


def environment(env):
    """None: the test's own environment. Else env, with the test's sanitizer variables."""
    if env is None:
        return None
    full = {name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ}
    full.update(env)
    return full


GNU_TIME = "/usr/bin/time"


def run(args, cwd, env=None, timeout=300, preexec_fn=None, measure_peak=False):
    """Runs the binary with args in cwd; a Run. timeout is in seconds, before scaling.
    measure_peak: the peak is the program's alone (see above), not bounded by this
    process's size."""
    limit = deadlines.seconds(timeout)
    command = [WEBKEEP] + list(args)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(prefix="webkeep_peak_") as peak_file:
        if measure_peak:
            command = [GNU_TIME, "-f", "%M", "-o", peak_file.name] + command
        # Its own session, so that a run past its deadline is ended with whatever
        # it started (GNU time's child).
        proc = subprocess.Popen(command, cwd=cwd, env=environment(env), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, preexec_fn=preexec_fn, start_new_session=measure_peak)
        expired = threading.Event()

        def kill():
            expired.set()
            if measure_peak:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        timer = threading.Timer(limit, kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if expired.is_set():
            raise subprocess.TimeoutExpired(command, limit, out.read(), err.read())
        if not measure_peak:
            return Run(proc.returncode, out.read(), err.read(), usage.ru_maxrss * 1024)
        returncode, peak = read_gnu_time(peak_file.read().decode(), proc.returncode)
        return Run(returncode, out.read(), err.read(), peak)


def read_gnu_time(report, returncode):
    """The program's return code (negative: the signal that ended it) and peak in
    bytes from GNU time's report (-f %M) and its exit code. GNU time exits with
    128 + the signal that ended the program, and writes the signal in its report."""
    lines = report.strip().splitlines()
    for line in lines:
        if line.startswith("Command terminated by signal "):
            returncode = -int(line.rsplit(" ", 1)[1])
    return returncode, int(lines[-1]) * 1024


def unpack_archive(mht, folder, parts="parts", timeout=120):
    """Unpacks the archive mht into folder (default.html) and folder/parts through the
    component's entry; a Run."""
    limit = deadlines.seconds(timeout)
    proc = subprocess.run([UNPACK_ARCHIVE, mht, folder, parts], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=limit)
    return Run(proc.returncode, proc.stdout, proc.stderr, 0)


def capture(url, workdir, out="o.mht", res="res", args=(), cwd=None, **kw):
    """Captures url into the archive out with the resources folder res (both taken
    in workdir unless absolute), running in cwd (else workdir); (Run, archive path)."""
    out = os.path.join(workdir, out)
    res = os.path.join(workdir, res)
    return run(["-url=" + url, "-out=" + out, "-resources=" + res] + list(args), cwd or workdir, **kw), out


def capture_archive(test, url, timeout=300):
    """Captures url (with a resources folder of its own); asserts the run succeeded
    and returns the archive's bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        r, out = capture(url, tmp, timeout=timeout)
        test.assertEqual(r.returncode, 0, r.text)
        with open(out, "rb") as f:
            return f.read()


def read_archive(path):
    """The archive's bytes and the message they make."""
    with open(path, "rb") as f:
        raw = f.read()
    return raw, email.message_from_bytes(raw, policy=email.policy.default)


def read_related(test, raw):
    """The archive as a message; asserts it is multipart/related."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    test.assertEqual(msg.get_content_type(), "multipart/related")
    return msg


@needs_binary
class BinaryTest(unittest.TestCase):
    """A test of the binary, skipped where there is none; self.tmp is a folder of
    each test's own, removed after it."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="webkeep_e2e_")
        self.addCleanup(folder.cleanup)
        self.tmp = folder.name


class FileTableCase(BinaryTest):
    """A test case whose class serves its FILES table (path -> (bytes, content type))
    from one loopback server for all its tests."""
    FILES = {}

    @classmethod
    def setUpClass(cls):
        cls.server = LoopbackServer(files=cls.FILES).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

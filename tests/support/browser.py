"""Opening a page in headless Chromium, with no network, and reading back what it
shows: the text of the body and the state of every image.

Chromium is driven over the DevTools protocol on a pipe (--remote-debugging-pipe:
JSON messages separated by NUL bytes, the browser reading fd 3 and writing fd 4),
so no WebSocket client is needed. Every host name resolves to nothing and every
request goes to a proxy that does not exist, so an archive or an unpacked page shows
only what it holds itself.

    with Browser() as b:
        shown = b.open("/tmp/x/out.mht")
        shown["text"], shown["images"]   # innerText; [{"src", "width", "complete"}]
        shown = b.open(path, expression="getComputedStyle(document.body).color")
        shown["value"]                   # what the expression gave (awaited when a promise)
        b.open(path, screenshot=True)["screenshot"]   # PNG bytes of the visible page
"""
import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

import deadlines

_CANDIDATES = ("chromium", "chromium-browser", "google-chrome")

# Read in the page once it has loaded: the text a reader sees, and for each image
# whether it was decoded (naturalWidth > 0 once an image has loaded).
_READ_PAGE = """(() => {
  const imgs = Array.from(document.images).map(i => ({
      src: i.getAttribute('src') || '', width: i.naturalWidth, complete: i.complete}));
  return {text: document.body ? document.body.innerText : '',
          title: document.title, charset: document.characterSet, images: imgs};
})()"""


def chromium_path():
    """The browser binary, or None where none is installed."""
    for name in _CANDIDATES:
        path = shutil.which(name)
        if path:
            return path
    return None


class BrowserError(Exception):
    pass


class Browser:
    """One headless Chromium for the life of a `with` block; open() may be called
    any number of times and opens each address in a fresh tab."""

    def __init__(self, timeout=30.0, file_access=True):
        # Each answer is awaited this long (scaled, see deadlines.py); the first one
        # waits for the browser to start.
        self.timeout = deadlines.seconds(timeout)
        # With file_access, a page opened from a file may read other files as if they
        # were of its own origin; without it, files open as in a person's browser,
        # where every file is an origin of its own (a crossorigin request for one, or
        # an integrity check of one, is refused).
        self._file_access = file_access
        self._proc = None
        self._next_id = 0
        self._buf = b""
        self._events = []

    def __enter__(self):
        binary = chromium_path()
        if binary is None:
            raise BrowserError("no Chromium binary found")
        self._profile = tempfile.mkdtemp(prefix="webkeep-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The browser expects its command pipe on fd 3 and its answer pipe on fd 4.
        def child_fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)
        self._proc = subprocess.Popen(
            [binary, "--headless=new", "--no-sandbox", "--disable-gpu",
             "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check",
             "--disable-extensions", "--disable-background-networking",
             # Pages of many origins opened one after another share a few renderers
             # rather than start one each.
             "--disable-site-isolation-trials", "--renderer-process-limit=4",
             "--disable-component-update", "--disable-sync", "--mute-audio",
             "--host-resolver-rules=MAP * ~NOTFOUND",
             "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
             "--user-data-dir=" + self._profile, "--remote-debugging-pipe"]
            + (["--allow-file-access-from-files"] if self._file_access else []) + ["about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=child_fds, pass_fds=(3, 4))
        os.close(to_browser_r)
        os.close(from_browser_w)
        return self

    def __exit__(self, *exc):
        try:
            self._send("Browser.close")
        except Exception:
            pass
        if self._proc is not None:
            try:
                self._proc.wait(timeout=deadlines.seconds(10))
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self._profile, ignore_errors=True)
        return False

    # -- protocol --------------------------------------------------------------

    def _send(self, method, params=None, session=None):
        self._next_id += 1
        msg = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        return self._next_id

    def _read_message(self, deadline):
        while b"\0" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("Chromium did not answer in time")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                raise BrowserError("Chromium closed its pipe")
            self._buf += chunk
        raw, self._buf = self._buf.split(b"\0", 1)
        return json.loads(raw)

    def _call(self, method, params=None, session=None):
        return self._answer(self._send(method, params, session), method)

    def _answer(self, want, method):
        """The result of the command sent as number want; messages read meanwhile
        (events, answers to other commands in flight) are kept."""
        deadline = time.monotonic() + self.timeout
        while True:
            for i, msg in enumerate(self._events):
                if msg.get("id") == want:
                    del self._events[i]
                    break
            else:
                msg = self._read_message(deadline)
                if msg.get("id") != want:
                    self._events.append(msg)
                    continue
            if "error" in msg:
                raise BrowserError("%s: %s" % (method, msg["error"]))
            return msg.get("result", {})

    def _wait_event(self, method, session, deadline):
        while True:
            for i, ev in enumerate(self._events):
                if ev.get("method") == method and ev.get("sessionId") == session:
                    del self._events[i]
                    return ev
            self._events.append(self._read_message(deadline))

    # -- use -------------------------------------------------------------------

    def open(self, path_or_url, settle=0.3, expression=None, screenshot=False, scripts=True, frames=False):
        """Opens a file (by path) or an address (a data: address included, which
        carries a served page's content type with its body) in a fresh tab and
        returns what the page shows once loaded: {"text", "title", "charset", "images"}.
        With an expression (JavaScript, evaluated in the page and awaited when it
        gives a promise), its JSON value comes back too, under "value"; with
        screenshot, the PNG bytes of the visible page, under "screenshot"; with
        frames, what each frame and inline frame shows (the same keys as the page,
        and "url"), at any depth in document order, under "frames" (read from the
        browser's side, so that a frame of another origin is read as well). With
        scripts False the page's scripts do not run (noscript content is then shown,
        as the browser shows an archive)."""
        url = _address(path_or_url)
        target = self._call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self._call("Target.attachToTarget",
                             {"targetId": target, "flatten": True})["sessionId"]
        try:
            self._call("Page.enable", session=session)
            if not scripts:
                self._call("Emulation.setScriptExecutionDisabled", {"value": True}, session=session)
            self._events.clear()
            self._call("Page.navigate", {"url": url}, session=session)
            self._wait_event("Page.loadEventFired", session,
                             time.monotonic() + self.timeout)
            time.sleep(settle)  # images decode after the load event in some builds
            result = self._call("Runtime.evaluate",
                                {"expression": _READ_PAGE, "returnByValue": True},
                                session=session)
            if "exceptionDetails" in result:
                raise BrowserError("page script failed: %s" % result["exceptionDetails"])
            shown = result["result"]["value"]
            if expression is not None:
                extra = self._call("Runtime.evaluate",
                                   {"expression": expression, "returnByValue": True,
                                    "awaitPromise": True},
                                   session=session)
                if "exceptionDetails" in extra:
                    raise BrowserError("expression failed: %s" % extra["exceptionDetails"])
                shown["value"] = extra["result"].get("value")
            if frames:
                shown["frames"] = self._read_frames(session)
            if screenshot:
                shot = self._call("Page.captureScreenshot", {"format": "png"}, session=session)
                shown["screenshot"] = base64.b64decode(shot["data"])
            return shown
        finally:
            self._call("Target.closeTarget", {"targetId": target})

    def snapshot(self, url, resources):
        """The archive the browser itself writes of a page (Page.captureSnapshot, as
        text). The page is loaded from resources, a table address -> (body, content
        type) served by the browser's own request interception, so nothing goes to
        the network; an address not in the table is answered 404."""
        target = self._call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self._call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        try:
            self._call("Page.enable", session=session)
            self._call("Fetch.enable", {"patterns": [{"urlPattern": "*"}]}, session=session)
            self._events.clear()
            self._send("Page.navigate", {"url": url}, session=session)
            deadline = time.monotonic() + self.timeout
            while True:
                msg = self._read_message(deadline)
                if msg.get("sessionId") != session or "method" not in msg:
                    self._events.append(msg)
                    continue
                if msg["method"] == "Page.loadEventFired":
                    break
                if msg["method"] != "Fetch.requestPaused":
                    continue
                params = msg["params"]
                body, content_type = resources.get(params["request"]["url"], (None, None))
                answer = {"requestId": params["requestId"], "responseCode": 404, "responseHeaders": [], "body": ""}
                if body is not None:
                    answer.update(responseCode=200, body=base64.b64encode(body).decode("ascii"),
                                  responseHeaders=[{"name": "Content-Type", "value": content_type}])
                self._send("Fetch.fulfillRequest", answer, session=session)
            return self._call("Page.captureSnapshot", {"format": "mhtml"}, session=session)["data"]
        finally:
            self._call("Target.closeTarget", {"targetId": target})

    def _read_frames(self, session):
        tree = self._call("Page.getFrameTree", session=session)["frameTree"]
        found = []

        def walk(node):
            for child in node.get("childFrames", []):
                found.append(child["frame"])
                walk(child)
        walk(tree)
        shown = []
        for frame in found:
            world = self._call("Page.createIsolatedWorld",
                               {"frameId": frame["id"], "worldName": "webkeep-test"}, session=session)
            result = self._call("Runtime.evaluate",
                                {"expression": _READ_PAGE, "returnByValue": True,
                                 "contextId": world["executionContextId"]}, session=session)
            if "exceptionDetails" in result:
                raise BrowserError("frame script failed: %s" % result["exceptionDetails"])
            value = result["result"]["value"]
            value["url"] = frame.get("url", "")
            shown.append(value)
        return shown

    def open_all(self, paths_or_urls, settle=0.0, tabs=8):
        """open() for many pages: a few tabs load them side by side, each tab taking
        the next page once it is done with one. Returns what each shows, in order."""
        urls = [_address(p) for p in paths_or_urls]
        count = min(tabs, len(urls))
        sent = [self._send("Target.createTarget", {"url": "about:blank"}) for _ in range(count)]
        targets = [self._answer(i, "Target.createTarget")["targetId"] for i in sent]
        try:
            sent = [self._send("Target.attachToTarget", {"targetId": t, "flatten": True}) for t in targets]
            sessions = [self._answer(i, "Target.attachToTarget")["sessionId"] for i in sent]
            shown = []
            for start in range(0, len(urls), count):
                shown.extend(self._load_round(sessions, urls[start:start + count], settle))
            return shown
        finally:
            sent = [self._send("Target.closeTarget", {"targetId": t}) for t in targets]
            for i in sent:
                self._answer(i, "Target.closeTarget")
            # Events of the closed tabs are of no further use.
            self._events = [e for e in self._events if "id" in e]

    def _evaluate_all(self, sessions, expression):
        """Evaluates the expression in each tab; None where a tab has no document to
        ask (between two documents)."""
        sent = [self._send("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session=s) for s in sessions]
        values = []
        for i in sent:
            try:
                result = self._answer(i, "Runtime.evaluate")
            except BrowserError:
                values.append(None)
                continue
            if "exceptionDetails" in result:
                raise BrowserError("page script failed: %s" % result["exceptionDetails"])
            values.append(result.get("result", {}).get("value"))
        return values

    def _load_round(self, sessions, urls, settle):
        sessions = sessions[:len(urls)]
        # The document a tab leaves is marked, so that it is not taken for the new one.
        self._evaluate_all(sessions, "window.__left = true")
        sent = [self._send("Page.navigate", {"url": u}, session=s) for s, u in zip(sessions, urls)]
        for i in sent:
            self._answer(i, "Page.navigate")
        loaded = "!window.__left && document.readyState === 'complete'"
        deadline = time.monotonic() + self.timeout
        pending = list(range(len(urls)))
        while pending:
            if time.monotonic() > deadline:
                raise BrowserError("pages did not load in time: %s" % [urls[k] for k in pending])
            done = self._evaluate_all([sessions[k] for k in pending], loaded)
            pending = [k for k, d in zip(pending, done) if not d]
            if pending:
                time.sleep(0.01)
        time.sleep(settle)
        return self._evaluate_all(sessions, _READ_PAGE)


def _address(path_or_url):
    """A path becomes a file:// address; an address (data: included) stays."""
    if "://" in path_or_url or path_or_url.startswith("data:"):
        return path_or_url
    return "file://" + os.path.abspath(path_or_url)


def normalise_text(text):
    """innerText with runs of white space made one blank, for comparing a live page
    with its archive (layout may differ in line breaks, never in words)."""
    return " ".join(text.split())

#!/usr/bin/env python3
"""Upload through the browser client: one large file through the page.

Ours: the page at /client/ in Debian's headless Chromium logs in, opens a
session and uploads one file of --mb MB given to its file picker, from the
pick to the page's "Upload finished". The bytes go over the WebSocket of
/protocol.
Anchor: `orvanta upload` of the same file into a session of its own, over
TCP on loopback, the whole run of the program. The ratio is our throughput
over the anchor's.

    bench/web_upload.py [--mb 500] [--rounds 5] [--quick] [--bin build-release/bin]

What limits the page is Chromium's sending on one WebSocket (about 300 MB/s
from a file, 400 from memory, here), not the server (a third of a core
meanwhile) nor the size of the pieces (1 to 16 MB make no difference), nor
whether a worker sends them. Two connections would send more, but a
session has one holder, so one upload cannot be spread over several.
"""

import asyncio
import json
import os
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402

try:
    import websockets
except ImportError:
    # Debian's python3-websockets belongs to the system's Python.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise SystemExit("python3-websockets is not installed (scripts/setup installs it)")


class PageDriver:
    """Debian's Chromium, headless, driven over its DevTools protocol with
    nothing but the page and the file input: no network events are asked
    for, which would have the browser copy every frame to the driver (and
    halve what it sends)."""

    def __init__(self, port, path):
        self.url = "http://127.0.0.1:%d/client/" % port
        self.path = path
        self.profile = dzbench.tempfile.mkdtemp(prefix="dz-bench-chromium-")
        self.proc = subprocess.Popen([os.environ.get("DZ_CHROMIUM", "/usr/bin/chromium"), "--headless", "--no-sandbox",
                                      "--remote-debugging-port=0", "--user-data-dir=" + self.profile, "about:blank"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.loop = asyncio.new_event_loop()
        self.loop.run_until_complete(self.connect())

    async def connect(self):
        active = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(600):
            if os.path.exists(active) and open(active).read().count("\n") >= 1:
                break
            await asyncio.sleep(0.05)
        else:
            raise SystemExit("Chromium did not open its DevTools port")
        port = open(active).read().split("\n")[0]
        targets = json.loads(urllib.request.urlopen("http://127.0.0.1:%s/json" % port).read())
        page = [t for t in targets if t["type"] == "page"][0]
        self.ws = await websockets.connect(page["webSocketDebuggerUrl"], max_size=None)
        self.next_id = 0

    async def call(self, method, **params):
        self.next_id += 1
        my = self.next_id
        await self.ws.send(json.dumps({"id": my, "method": method, "params": params}))
        while True:
            message = json.loads(await self.ws.recv())
            if message.get("id") == my:
                if "error" in message:
                    raise SystemExit("%s: %s" % (method, message["error"]))
                return message["result"]

    async def evaluate(self, expression):
        r = await self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in r:
            raise SystemExit("the page failed: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    async def wait_for(self, condition, seconds=600):
        for _ in range(int(seconds / 0.02)):
            if await self.evaluate(condition):
                return
            await asyncio.sleep(0.02)
        raise SystemExit("the page did not get to: " + condition)

    async def round(self, name):
        await self.call("Page.navigate", url=self.url)
        await self.wait_for("!!document.getElementById('login') && !document.getElementById('login').hidden")
        await self.evaluate("document.getElementById('user').value = 'bench';"
                            "document.getElementById('password').value = 'secret';"
                            "document.getElementById('login-button').click()")
        await self.wait_for("!document.getElementById('sessions').hidden")
        await self.evaluate("document.getElementById('session-name').value = %s;"
                            "document.querySelector('#new-session-form button').click()" % json.dumps(name))
        await self.wait_for("!document.getElementById('content').hidden")
        root = await self.call("DOM.getDocument")
        node = await self.call("DOM.querySelector", nodeId=root["root"]["nodeId"], selector="#pick-files")
        start = dzbench.time.monotonic()
        await self.call("DOM.setFileInputFiles", files=[self.path], nodeId=node["nodeId"])
        await self.wait_for("/^Upload (finished|stopped)/.test(document.getElementById('upload-rate').textContent +"
                            " document.getElementById('problem').textContent)")
        seconds = dzbench.time.monotonic() - start
        problem = await self.evaluate("document.getElementById('problem').textContent")
        if problem:
            raise SystemExit("the page's upload failed: %s" % problem)
        return seconds

    def upload(self, name):
        return self.loop.run_until_complete(self.round(name))

    def close(self):
        self.loop.run_until_complete(self.ws.close())
        self.proc.terminate()
        self.proc.wait(timeout=30)
        dzbench.shutil.rmtree(self.profile, ignore_errors=True)


def orvanta_upload(bindir, port, path, name):
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "ORVANTA_HOST": "127.0.0.1",
           "ORVANTA_PORT": str(port), "ORVANTA_USER": "bench", "ORVANTA_PASSWORD": "secret"}
    start = dzbench.time.monotonic()
    r = subprocess.run([os.path.join(bindir, "orvanta"), "upload", "--session", name, path], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = dzbench.time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit("orvanta upload failed: %s" % r.stderr.strip()[-300:])
    return elapsed


def main():
    args = dzbench.arguments(__doc__, mb=(500, 50))
    with dzbench.Instance(args.bin, args.work) as instance:
        path = dzbench.make_file(os.path.join(instance.dir, "data", "big.bin"), args.mb)
        driver = PageDriver(instance.port, path)

        def ours(r):
            seconds = driver.upload("page%d" % r)
            instance.clear_spool()
            return seconds

        def anchor(r):
            seconds = orvanta_upload(args.bin, instance.port, path, "cli%d" % r)
            instance.clear_spool()
            return seconds

        def show(r, o, a, q):
            print("round %d: page %7.1f MB/s  orvanta %7.1f MB/s  ratio %.2f" % (r, args.mb / o, args.mb / a, q))

        try:
            results = dzbench.alternate(args.rounds, ours, anchor, lambda o, a: a / o, show)
        finally:
            driver.close()
    ours_rate = dzbench.median([args.mb / o for o, _, _ in results])
    anchor_rate = dzbench.median([args.mb / a for _, a, _ in results])
    ratio = dzbench.median([q for _, _, q in results])
    dzbench.report("upload through the browser page, %d MB" % args.mb, "%.0f MB/s" % ours_rate,
                   "%.0f MB/s" % anchor_rate, ratio, ">= 0.7")


if __name__ == "__main__":
    main()

"""What the benchmarks share: a server instance of their own, a protocol
client, the C anchors, CPU accounting and the alternating rounds.

Every benchmark measures ours and its anchor alternately in the same run
(ours, anchor, ours, anchor, ...), so that a busy machine or a cold page
cache hurts both alike, and prints the median of the per-round ratios last:

    TABLE|<path>|<ours>|<anchor>|<ratio>|<goal>
    median ratio <x> (goal <goal>)

bench/run collects the TABLE lines into one table.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

# Account "bench" with the password "secret" (crypt, salt "Bd").
ACCOUNT = "bench:Bd7yuoW2d3w:\n"

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def arguments(description, choices=None, **sizes):
    """The common options (--bin, --rounds, --quick, --work) and the sizes of
    one benchmark, each with its full default and the one --quick uses:
    sizes = {"mb": (500, 50)}. choices: {"kind": ["wav", "mp3"]}, the first
    the default."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(TOP, "build-release", "bin"),
                        help="directory of the server binary (a Release build: default build-release/bin)")
    parser.add_argument("--rounds", type=int, default=5, help="alternating rounds (at least 5 for a figure)")
    parser.add_argument("--quick", action="store_true", help="small sizes, for a check that everything runs")
    parser.add_argument("--work", default=None, help="directory for the instance and the anchor's files "
                                                      "(default: the system's temporary directory)")
    for name, values in (choices or {}).items():
        parser.add_argument("--" + name, choices=values, default=values[0])
    for name, (full, _) in sizes.items():
        parser.add_argument("--" + name.replace("_", "-"), type=int, default=None, help="default %d" % full)
    args = parser.parse_args()
    for name, (full, quick) in sizes.items():
        if getattr(args, name) is None:
            setattr(args, name, quick if args.quick else full)
    args.bin = os.path.abspath(args.bin)
    if not os.path.exists(os.path.join(args.bin, "DORizuver")):
        raise SystemExit("no server binary in %s: build a Release build first "
                         "(cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && "
                         "cmake --build build-release)" % args.bin)
    return args


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for_port(port, what):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("%s did not start listening on port %d" % (what, port))


def process_cpu_split(pid):
    """(user, system) CPU seconds of a running process (all its threads):
    what its own code took and what the kernel did on its behalf."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / CLOCK_TICKS, int(fields[12]) / CLOCK_TICKS


def process_cpu(pid):
    """User plus system CPU seconds of a running process (all its threads)."""
    return sum(process_cpu_split(pid))


class Instance:
    """A server of its own in a temporary directory, with the account
    "bench". extra: more configuration lines; env: more environment of the
    server (which its tools inherit)."""

    def __init__(self, bindir, work=None, extra=(), world=None, env=None):
        self.dir = tempfile.mkdtemp(prefix="dz-bench-", dir=work)
        for d in ("etc", "spool", "log", "http", "export", "projects", "sim"):
            os.makedirs(os.path.join(self.dir, d))
        self.spool = os.path.join(self.dir, "spool")
        # The simulated drives the start-up's tool checks and drive detection
        # find in simulation mode, and the web directory.
        subprocess.run([os.path.join(bindir, "drivesim"), "init", "--timescale", "0"], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DORizuverSimulation=os.path.join(self.dir, "sim")))
        if world is not None:
            # A world of the benchmark's own: world(drivesim) is called with
            # a function that runs one drivesim command line.
            def drivesim(*words):
                subprocess.run([os.path.join(bindir, "drivesim")] + list(words), check=True, stdout=subprocess.DEVNULL,
                               env=dict(os.environ, DORizuverSimulation=os.path.join(self.dir, "sim")))
            world(drivesim)
        if os.path.isdir(os.path.join(TOP, "http")):
            shutil.rmtree(os.path.join(self.dir, "http"))
            shutil.copytree(os.path.join(TOP, "http"), os.path.join(self.dir, "http"))
        self.port = free_port()
        with open(os.path.join(self.dir, "etc", "accounts"), "w") as f:
            f.write(ACCOUNT)
        lines = ["portNo=%d" % self.port, "simulation=on", "MP3decoding=on", "logLevel=1",
                 "maxMBytesPerSession=8000", "maxMBytesInSpoolDir=40000", "maxOpenSessions=20",
                 "maxOpenConnections=50"]
        for key in ("spool", "log", "http", "export", "projects"):
            lines.append("%sDir=%s" % (key, os.path.join(self.dir, key)))
        # A key given in extra replaces the default line (the configuration
        # refuses a key set twice).
        given = {e.split("=", 1)[0].lower() for e in extra}
        lines = [l for l in lines if l.split("=", 1)[0].lower() not in given]
        lines.extend(extra)
        config = os.path.join(self.dir, "etc", "config")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, DORizuverConfigDir=os.path.join(self.dir, "etc"),
                   pidFile=os.path.join(self.dir, "pid"), BINDIR=bindir,
                   DORizuverSimulation=os.path.join(self.dir, "sim"), **(env or {}))
        out = open(os.path.join(self.dir, "server.out"), "w")
        self.proc = subprocess.Popen([os.path.join(bindir, "DORizuver"), "--fg", "--stdout",
                                      "--config=" + config], env=env, stdout=out, stderr=out,
                                     stdin=subprocess.DEVNULL)
        wait_for_port(self.port, "the server")

    def cpu(self):
        return process_cpu(self.proc.pid)

    def clear_spool(self):
        for name in os.listdir(self.spool):
            shutil.rmtree(os.path.join(self.spool, name), ignore_errors=True)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Client:
    """One protocol connection (switched at once with "TAVP"); logged in and
    with a new session when session is given, or in an existing one when
    reopen is."""

    def __init__(self, port, session=None, reopen=None):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        self.sock.sendall(b"TAVP\n")
        self.final()
        if session is not None or reopen is not None:
            expect(self.command("setProtocol 4"), "OK ")
            expect(self.command("login bench secret"), "OK LOGIN completed")
            if session is not None:
                expect(self.command("newSession " + session), "OK ")
            else:
                expect(self.command("openSession " + reopen), "OK ")

    def final(self):
        while True:
            line = self.file.readline().decode("latin-1").rstrip("\n")
            if not line:
                raise SystemExit("connection closed")
            if line.startswith("OK") or line.startswith("ERR"):
                return line

    def command(self, line, data=b""):
        # Apart: joining them would copy the data once more in the client,
        # and a large upload would pay for that copy as if it were the server's.
        self.sock.sendall(line.encode() + b"\n")
        if data:
            self.sock.sendall(data)
        return self.final()

    def close(self):
        try:
            self.sock.sendall(b"quit\n")
            self.final()
        except (OSError, SystemExit):
            pass
        self.file.close()
        self.sock.close()


def expect(reply, wanted):
    if reply != wanted:
        raise SystemExit("unexpected reply %r (wanted %r)" % (reply, wanted))


def pattern(size=1 << 20):
    """A block of bytes that does not compress into anything special."""
    return os.urandom(size)


def upload_tree(instance, mb, file_mb=10):
    """Stores a tree of mb MB in files of file_mb MB in session "tree" and
    returns the directory the server keeps it in."""
    c = Client(instance.port, session="tree")
    block = pattern(file_mb << 20)
    for i in range(max(1, mb // file_mb)):
        expect(c.command("putFile /f%03d.bin %d 644 1000000000" % (i, len(block)), block), "OK file stored")
    expect(c.command("closeSession"), "OK ")
    c.close()
    return os.path.join(instance.spool, "bench-tree", "track001")


def send_bytes(sock, total, block):
    """Sends total bytes made of repetitions of block."""
    view = memoryview(block)
    left = total
    while left > 0:
        n = min(left, len(view))
        sock.sendall(view[:n])
        left -= n


def make_file(path, mb, block=None):
    """A file of mb MB (kept between runs when it has that size already)."""
    size = mb * 1048576
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = block or pattern()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
    return path


def through_tar(dest, send):
    """Seconds for send(sock) to push a tar stream through one loopback TCP
    connection into tar -x in dest (made anew, removed afterwards)."""
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    start = time.monotonic()

    def receive():
        conn, _ = listener.accept()
        subprocess.run(["tar", "-xf", "-", "-C", dest], stdin=conn.fileno(), check=True)
        conn.close()

    join = in_thread(receive)
    sender = socket.create_connection(listener.getsockname())
    send(sender)
    sender.close()
    join()
    elapsed = time.monotonic() - start
    listener.close()
    shutil.rmtree(dest, ignore_errors=True)
    return elapsed


# --- the C anchors -------------------------------------------------------------------

def anchor_binary():
    """bench/anchor.c, compiled once into the cache."""
    source = os.path.join(HERE, "anchor.c")
    cache = os.path.join(tempfile.gettempdir(), "dz-bench-cache")
    os.makedirs(cache, exist_ok=True)
    binary = os.path.join(cache, "anchor")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["cc", "-O2", "-pthread", "-o", binary, source], check=True)
    return binary


class Anchor:
    """A run of the anchor program; it prints "ready" once it listens. After
    it has ended, cpu holds its user plus system CPU seconds."""

    def __init__(self, *args, stdin=None, stdout=None):
        self.port = free_port()
        self.proc = subprocess.Popen([anchor_binary(), args[0], str(self.port)] + [str(a) for a in args[1:]],
                                     stdin=stdin, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            raise SystemExit("anchor did not start: %r" % line)
        self.cpu = None
        self.output = ""

    def wait(self):
        self.output = self.proc.stdout.read()
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        if self.proc.returncode != 0:
            raise SystemExit("anchor failed with status %d" % self.proc.returncode)
        self.cpu = usage.ru_utime + usage.ru_stime
        return self


# --- rounds and the result line ------------------------------------------------------

def alternate(rounds, ours, anchor, ratio, show):
    """Runs ours() and anchor() alternately; ratio(o, a) of each round; show(o, a, r)
    prints a round. Returns the lists of results and ratios."""
    results = []
    for r in range(rounds):
        o = ours(r)
        a = anchor(r)
        q = ratio(o, a)
        results.append((o, a, q))
        show(r + 1, o, a, q)
        sys.stdout.flush()
    return results


def median(values):
    return statistics.median(values)


def report(path, ours_text, anchor_text, ratio, goal, ratio_format="%.2f"):
    print("TABLE|%s|%s|%s|%s|%s" % (path, ours_text, anchor_text, ratio_format % ratio, goal))
    print(("median ratio " + ratio_format + " (goal %s)") % (ratio, goal))


def in_thread(fn, *args):
    """Runs fn in a thread; join() re-raises what it raised."""
    box = {}

    def run():
        try:
            box["result"] = fn(*args)
        except BaseException as e:  # noqa: BLE001 - handed to the joiner
            box["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()

    def join():
        t.join()
        if "error" in box:
            raise box["error"]
        return box.get("result")

    return join

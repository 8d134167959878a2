#!/usr/bin/env python3
"""Status page under load: p99 latency (and requests per second) of
/status.html with 50 concurrent browsers while every one of 20 simulated
writers burns a job, against the same page bytes served by a minimal
HTTP/1.0 server with a thread per connection, kept for later connections as
ours are (bench/status_load.c), as the anchor.

Rounds alternate ours and the anchor; the median of the per-round ratios
(our p99 over the anchor's) is printed last. Goal: at most 1.5.

    python3 bench/status_page.py [--bin build-release/bin] [--rounds 5] [--clients 50]
                                 [--writers 20] [--seconds 3] [--quick]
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

import dzbench

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
ACCOUNT = "bench:Bd7yuoW2d3w:\n"  # password "secret" (crypt, salt "Bd")


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.file = self.sock.makefile("rb")
        self.sock.sendall(b"TAVP\n")
        self.final()

    def final(self):
        while True:
            line = self.file.readline().decode("latin-1").rstrip("\n")
            if not line or line.startswith("OK") or line.startswith("ERR"):
                return line

    def command(self, line, data=b""):
        self.sock.sendall(line.encode() + b"\n" + data)
        return self.final()


def start_burn(port, n):
    """A job writing 40 MB at 1x on a simulated writer (about a minute at
    the world's time scale of 0.2); None when no job can run."""
    c = Client(port)
    c.command("setProtocol 4")
    c.command("login bench secret")
    c.command("newSession burn%d" % n)
    size = 40 << 20
    c.command("putFile /big.bin %d 644 1000000000" % size, b"\x5a" * size)
    c.command("setSpeed 1")
    c.sock.sendall(b"burnSession\n")
    # The first line comes when the job has a writer (or is refused).
    first = c.file.readline().decode("latin-1")
    if first.startswith("ERR"):
        c.sock.close()
        return None, first.strip()
    # The job's progress lines must be read, or the server waits for us.
    threading.Thread(target=lambda: c.final(), daemon=True).start()
    return c, first.strip()


def writer_states(port):
    import json
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /status.json HTTP/1.0\r\n\r\n")
    data = b""
    while True:
        block = sock.recv(65536)
        if not block:
            break
        data += block
    sock.close()
    status = json.loads(data.split(b"\r\n\r\n", 1)[1])
    return [w["state"] + " " + str(w["percentDone"]) + "%" for w in status["writers"]]


def load(tool, port, clients, seconds):
    out = subprocess.run([tool, "load", str(port), "/status.html", str(clients), str(seconds)],
                         capture_output=True, text=True, check=True).stdout.split()
    requests, errors, p99 = int(out[1]), int(out[3]), float(out[7])
    return requests / seconds, p99, errors


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    default_bin = os.path.join(TOP, "build-release", "bin")
    if not os.path.exists(os.path.join(default_bin, "DORizuver")):
        default_bin = os.path.join(TOP, "build", "bin")
    p.add_argument("--bin", default=default_bin)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--clients", type=int, default=50)
    p.add_argument("--writers", type=int, default=20, help="simulated writers, each burning a job")
    p.add_argument("--seconds", type=float, default=3)
    p.add_argument("--quick", action="store_true", help="2 rounds of 1 second, 4 writers")
    p.add_argument("--work", default=None, help="directory for the instance (default: the temporary directory)")
    args = p.parse_args()
    if args.quick:
        args.rounds, args.seconds, args.writers = 2, 1, 4
    bindir = os.path.abspath(args.bin)

    work = tempfile.mkdtemp(prefix="dz-bench-status-", dir=args.work)
    tool = os.path.join(work, "status_load")
    subprocess.run(["cc", "-O2", "-pthread", "-o", tool, os.path.join(HERE, "status_load.c")], check=True)
    for d in ("etc", "spool", "log", "export", "projects", "sim"):
        os.makedirs(os.path.join(work, d))
    shutil.copytree(os.path.join(TOP, "http"), os.path.join(work, "http"))
    with open(os.path.join(work, "etc", "accounts"), "w") as f:
        f.write(ACCOUNT)
    port = dzbench.free_port()
    lines = ["portNo=%d" % port, "simulation=on", "logLevel=1", "maxOpenConnections=200",
             "maxOpenSessions=%d" % (args.writers + 10)]
    lines += ["%sDir=%s" % (k, os.path.join(work, k)) for k in ("spool", "log", "http", "export", "projects")]
    with open(os.path.join(work, "etc", "config"), "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, DORizuverConfigDir=os.path.join(work, "etc"), pidFile=os.path.join(work, "pid"),
               BINDIR=bindir, DORizuverSimulation=os.path.join(work, "sim"))
    drivesim = os.path.join(bindir, "drivesim")
    # A fifth of real time: the writers find their discs in seconds, and a
    # job still writes for about a minute.
    subprocess.run([drivesim, "init", "--empty", "--timescale", "0.2"], env=env, check=True, stdout=subprocess.DEVNULL)
    for i in range(args.writers):
        subprocess.run([drivesim, "add", "%d,%d,0" % (1 + i // 8, i % 8), "/dev/scd%d" % i, "SIMUL", "CD-RW_S%d" % i,
                        "1.00", "WORM", "CD:48", "CD-R:48", "CD-RW:24"], env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([drivesim, "autoload", str(i), "CD-R", "2"], env=env, check=True, stdout=subprocess.DEVNULL)
    server = subprocess.Popen([os.path.join(bindir, "DORizuver"), "--fg", "--stdout",
                               "--config=" + os.path.join(work, "etc", "config")], env=env,
                              stdout=open(os.path.join(work, "server.out"), "w"), stderr=subprocess.STDOUT)
    anchor = None
    burns = []
    try:
        dzbench.wait_for_port(port, "the server")
        # The jobs start side by side: each waits a while for its writer.
        started = [None] * args.writers

        def start(n):
            started[n] = start_burn(port, n + 1)

        starters = [threading.Thread(target=start, args=(n,)) for n in range(args.writers)]
        for t in starters:
            t.start()
        for t in starters:
            t.join()
        for n, result in enumerate(started):
            if result is None or result[0] is None:
                print("burn %d: not running (%s)" % (n + 1, result and result[1]))
            else:
                burns.append(result[0])
        if burns:
            # The jobs first wait for their disc and build their image.
            for _ in range(240):
                states = writer_states(port)
                if sum(1 for s in states if s.startswith("writing")) >= len(burns):
                    break
                time.sleep(1)
            states = writer_states(port)
            print("burns: %d started; %d of %d writers writing" % (
                len(burns), sum(1 for s in states if s.startswith("writing")), len(states)))

        # The anchor serves exactly the bytes of our page.
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(b"GET /status.html HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        page = b""
        while True:
            block = sock.recv(65536)
            if not block:
                break
            page += block
        sock.close()
        page_file = os.path.join(work, "page.http")
        with open(page_file, "wb") as f:
            f.write(page)
        anchor_port = dzbench.free_port()
        anchor = subprocess.Popen([tool, "serve", str(anchor_port), page_file])
        dzbench.wait_for_port(anchor_port, "the anchor")
        print("page: %d bytes; %d clients, %g s per run" % (len(page), args.clients, args.seconds))

        ratios, ours_p99, ours_rps, anchor_rps, anchor_p99 = [], [], [], [], []
        for r in range(args.rounds):
            o_rps, o_p99, o_err = load(tool, port, args.clients, args.seconds)
            a_rps, a_p99, a_err = load(tool, anchor_port, args.clients, args.seconds)
            ratios.append(o_p99 / a_p99 if a_p99 else float("inf"))
            ours_rps.append(o_rps)
            ours_p99.append(o_p99)
            anchor_rps.append(a_rps)
            anchor_p99.append(a_p99)
            print("round %d: ours %.0f req/s p99 %.2f ms (%d errors) | anchor %.0f req/s p99 %.2f ms (%d errors) "
                  "| ratio %.2f  (load %s)" % (r + 1, o_rps, o_p99, o_err, a_rps, a_p99, a_err, ratios[-1],
                                              " ".join(open("/proc/loadavg").read().split()[:3])))
        states = writer_states(port)
        print("writers writing after the last round: %d of %d" % (
            sum(1 for s in states if s.startswith("writing")), len(states)))
        ratio = statistics.median(ratios)
        print("TABLE|status page p99, %d clients, %d writers busy|p99 %.1f ms, %.0f req/s|p99 %.1f ms, %.0f req/s|"
              "%.2f|<= 1.5" % (args.clients, len(burns), statistics.median(ours_p99), statistics.median(ours_rps),
                               statistics.median(anchor_p99), statistics.median(anchor_rps), ratio))
        print("median ratio %.2f (goal <= 1.5)" % ratio)
        return 0
    finally:
        for c in burns:
            c.sock.close()
        if anchor:
            anchor.terminate()
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

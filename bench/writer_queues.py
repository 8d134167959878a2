#!/usr/bin/env python3
"""A long queue: 10 simulated writers and 50 jobs of mixed media and speeds,
all waiting at once. Measures how the writer queues serve them: every job's
wait, the order of service on each writer against the order of arrival, the
rank hints each client saw, and the spread of the waits (no job starved).

Not a speed race with an anchor: it prints the figures and, last, the share
of writers that served their jobs in arrival order (1.00 = all of them).
"""

import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402

# The loaders hold CD-R discs (a job for another kind would refuse them and
# wait for its own), so the mix is one of speeds: 24x and 48x jobs suit only
# the five fast writers, the others all ten.
KINDS = [("CD-R", 0), ("CD-R", 24), ("CD-R", 16), ("CD-R", 8), ("CD-R", 48)]


def world(drivesim):
    drivesim("init", "--empty", "--timescale", "0")
    for i in range(10):
        fast = i < 5
        drivesim("add", "%d,%d,0" % (1 + i // 8, i % 8), "/dev/scd%d" % i, "SIMUL", "CD-RW_Q%d" % i, "1.00", "WORM", "CD:48",
                 "CD-R:%d" % (48 if fast else 16), "CD-RW:%d" % (24 if fast else 8))
        drivesim("autoload", str(i), "CD-R", "40")


def job(port, index, medium, speed, results, start_gate):
    try:
        run_job(port, index, medium, speed, results, start_gate)
    except BaseException as e:  # noqa: BLE001 - reported with the results
        results[index] = dict(final="error: %r" % (e,), served=None)
        for g in start_gate[index + 1:index + 2]:
            g.set()


def run_job(port, index, medium, speed, results, start_gate):
    c = dzbench.Client(port, session="q%d" % index)
    dzbench.expect(c.command("putFile /a.txt 3 644 1000000000", b"abc"), "OK file stored")
    dzbench.expect(c.command("setMedium " + medium), "OK ")
    if speed:
        dzbench.expect(c.command("setSpeed %d" % speed), "OK ")
    start_gate[index].wait()
    arrived = time.monotonic()
    c.sock.sendall(b"burnSession\n")
    if index + 1 < len(start_gate):
        time.sleep(0.02)  # a clear order of arrival
        start_gate[index + 1].set()
    ranks, writer, served = [], None, None
    while True:
        line = c.file.readline().decode("latin-1").rstrip("\n")
        if not line:
            break
        if line.startswith("HINT rank "):
            ranks.append(int(line.split()[2]))
        m = re.match(r"INFO The CD-writer No\. (\d+)", line)
        if m and writer is None:
            writer, served = int(m.group(1)), time.monotonic()
        if line.startswith("OK") or line.startswith("ERR"):
            results[index] = dict(arrived=arrived, served=served, done=time.monotonic(), writer=writer,
                                  ranks=ranks, final=line, medium=medium, speed=speed)
            break
    c.close()


def main():
    args = dzbench.arguments(__doc__, jobs=(50, 15))
    with dzbench.Instance(args.bin, args.work, world=world,
                          extra=["ejectOnDone=on", "ejectOnReservation=off", "maxOpenSessions=60",
                                 "maxOpenConnections=80", "logLevel=1", "waitForCD=1"]) as server:
        results = [None] * args.jobs
        gates = [threading.Event() for _ in range(args.jobs)]
        threads = []
        for i in range(args.jobs):
            medium, speed = KINDS[i % len(KINDS)]
            t = threading.Thread(target=job, args=(server.port, i, medium, speed, results, gates))
            t.start()
            threads.append(t)
        time.sleep(1.0)  # every client logged in with its session
        gates[0].set()
        for t in threads:
            t.join()
    failed = [r for r in results if r is None or r["final"] != "OK cdrecord success"]
    print("jobs %d, succeeded %d" % (len(results), len(results) - len(failed)))
    for r in failed[:5]:
        print("  failed:", r and r["final"])
    done = [r for r in results if r and r["served"] is not None]
    waits = sorted(r["served"] - r["arrived"] for r in done)
    if waits:
        print("wait for a writer: median %.2f s, max %.2f s" % (waits[len(waits) // 2], waits[-1]))
    by_writer = {}
    for r in done:
        by_writer.setdefault(r["writer"], []).append(r)
    in_order = 0
    for w in sorted(by_writer):
        served = sorted(by_writer[w], key=lambda r: r["served"])
        ok = [r["arrived"] for r in served] == sorted(r["arrived"] for r in served)
        in_order += ok
        print("writer %2d: %2d jobs, in arrival order: %s" % (w, len(served), "yes" if ok else "NO"))
    repeats = sum(1 for r in done if any(b >= a for a, b in zip(r["ranks"], r["ranks"][1:])))
    print("clients whose rank hints repeated or rose: %d" % repeats)
    share = in_order / len(by_writer) if by_writer else 0.0
    dzbench.report("writer queues, 10 writers x %d jobs" % args.jobs, "%d ok" % (len(results) - len(failed)),
                   "-", share, "1.00")
    return 0 if not failed and share == 1.0 and repeats == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

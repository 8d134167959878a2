#!/usr/bin/env python3
"""Server CPU seconds per GB written when ten writers burn at once.

A simulated world of 10 writers at time scale 0; one burnSession of a data
tree of --mb MB with 10 copies, each copy on its own writer (on the fly:
ten mkisofs | cdrecord pairs). The server's own CPU time (user plus system,
not its children's) over the whole job, divided by the GB written (copies
times the image size). The goal is absolute: under 1 s a GB, with every
writer at work: the writers the job's "199" lines show in any state but
free are counted and shown in each round and in the table.

    bench/burn_cpu.py [--mb 200] [--rounds 5] [--quick]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burn_on_the_fly  # noqa: E402
import dzbench  # noqa: E402

WRITERS = 10


def ten_writers(drivesim):
    drivesim("init", "--empty", "--timescale", "0")
    for i in range(WRITERS):
        drivesim("add", "%d,%d,0" % (1 + i // 8, i % 8), "/dev/scd%d" % i, "SIMUL", "CD-RW_C%d" % i, "1.00",
                 "WORM", "CD:48", "CD-R:48", "CD-RW:24")


def fresh_discs(instance, bindir):
    env = dict(os.environ, DORizuverSimulation=os.path.join(instance.dir, "sim"))
    drivesim = os.path.join(bindir, "drivesim")
    # A writer that is free again early takes the next copy: the loaders put
    # a blank disc in after each eject.
    for i in range(WRITERS):
        subprocess.run([drivesim, "remove", str(i)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([drivesim, "autoload", str(i), "CD-R", str(2 * WRITERS + 2)], env=env, check=True,
                       stdout=subprocess.DEVNULL)


def burn_on_writers(c):
    """burnSession: the final reply and the writers that were at work. The
    connection's "199 <writer> <name> ... <state>" lines show each writer's
    state as the job goes; a writer worked when it was shown in any state
    but "free"."""
    c.sock.sendall(b"burnSession\n")
    writers = set()
    while True:
        line = c.file.readline().decode("latin-1").rstrip("\n")
        if not line:
            raise SystemExit("connection closed")
        if line.startswith("OK") or line.startswith("ERR"):
            return line, writers
        words = line.split()
        if len(words) > 2 and words[0] == "199" and words[1].isdigit() and words[-1] != "free":
            writers.add(int(words[1]))


def one_round(instance, bindir, image_bytes):
    fresh_discs(instance, bindir)
    c = dzbench.Client(instance.port, reopen="tree")
    dzbench.expect(c.command("setCopies %d" % WRITERS), "OK ")
    before = instance.cpu()
    start = time.monotonic()
    reply, writers = burn_on_writers(c)
    dzbench.expect(reply, "OK cdrecord success")
    took = time.monotonic() - start
    cpu = instance.cpu() - before
    c.close()
    gb = WRITERS * image_bytes / float(1 << 30)
    return cpu / gb, took, len(writers)


def main():
    args = dzbench.arguments(__doc__, mb=(200, 30))
    with dzbench.Instance(args.bin, args.work, world=ten_writers,
                          extra=["ejectOnDone=on", "ejectOnReservation=off", "defaultSpeed=48", "maxCopies=10",
                                 "mkisofsInternalPath=/usr/bin/genisoimage"]) as instance:
        tree = burn_on_the_fly.upload_tree(instance, args.mb)
        image_bytes = sum(os.path.getsize(os.path.join(tree, f)) for f in os.listdir(tree))
        rates = []
        worked = []
        for r in range(args.rounds):
            rate, took, writers = one_round(instance, args.bin, image_bytes)
            rates.append(rate)
            worked.append(writers)
            print("round %d: %d copies in %.2f s on %d of %d writers, server %.3f s CPU a GB"
                  % (r + 1, WRITERS, took, writers, WRITERS, rate))
    value = dzbench.median(rates)
    # A figure of fewer writers at once is a lighter load than the one named.
    dzbench.report("server CPU per GB written, 10 copies on 10 writers",
                   "%.3f s; writers that worked: %s of %d" % (value, "/".join(str(w) for w in worked), WRITERS),
                   "-", value, "< 1 s a GB, on all %d writers" % WRITERS, "%.3f")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Ten copies on ten writers at time scale 0: how long the job takes against
ten genisoimage | cdrecord-dummy pipelines run side by side by hand, how the
copies are shared out, and the server's CPU per GB written.

A simulated world of 10 writers at time scale 0; one burnSession of a data
tree of --mb MB with 10 copies (on the fly: ten mkisofs | cdrecord pairs).
Each writer's loader holds blank discs, so a writer that took a second copy
would get one: the discs the loaders put out tell how many copies each
writer wrote. The start of each copy is when its writer's image first
grows; the spread is the last start minus the first. Anchor: on the same
drives and tree, ten genisoimage -print-size and genisoimage | cdrecord-dummy
tsize=... -waiti started at once. The ratio is our time over the anchor's;
the goal is at most 1.2, with every writer writing exactly one copy and all
starting within 0.2 s. The server's own CPU time (user plus system, not its
children's) over the job, divided by the GB written, is a row of its own
(goal under 1 s a GB).

    bench/burn_cpu.py [--mb 650] [--rounds 5] [--quick]
"""

import os
import subprocess
import sys
import threading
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


def world_env(instance):
    return dict(os.environ, DORizuverSimulation=os.path.join(instance.dir, "sim"))


def fresh_discs(instance, bindir, count):
    """Each writer empty, with `count` blank discs in its loader."""
    drivesim = os.path.join(bindir, "drivesim")
    for i in range(WRITERS):
        subprocess.run([drivesim, "remove", str(i)], env=world_env(instance), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([drivesim, "autoload", str(i), "CD-R", str(count)], env=world_env(instance), check=True,
                       stdout=subprocess.DEVNULL)


class StartWatch:
    """Notes when each writer's image first grows: the moment its copy began
    to be written, seen from outside, every 5 ms."""

    def __init__(self, instance):
        self.paths = [os.path.join(instance.dir, "sim", "drive%d.img" % i) for i in range(WRITERS)]
        self.sizes = [self.size(p) for p in self.paths]
        self.starts = [None] * WRITERS
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    @staticmethod
    def size(path):
        try:
            return os.stat(path).st_blocks
        except OSError:
            return -1

    def watch(self):
        while not self.stop.is_set():
            now = time.monotonic()
            for i, p in enumerate(self.paths):
                if self.starts[i] is None and self.size(p) > max(self.sizes[i], 0):
                    self.starts[i] = now
            if all(s is not None for s in self.starts):
                return
            time.sleep(0.005)

    def spread(self):
        self.stop.set()
        self.thread.join()
        seen = [s for s in self.starts if s is not None]
        return (max(seen) - min(seen)) if len(seen) == WRITERS else float("inf")


def copies_per_writer(instance, before):
    """The copies each writer wrote: the discs its loader put out that were
    not there before."""
    out = os.path.join(instance.dir, "sim", "output")
    counts = [0] * WRITERS
    for name in os.listdir(out) if os.path.isdir(out) else []:
        if name.endswith(".txt") and name not in before:
            with open(os.path.join(out, name)) as f:
                words = f.readline().split()
            if len(words) > 1 and words[0] == "drive" and words[1].isdigit():
                counts[int(words[1])] += 1
    return counts


def output_names(instance):
    out = os.path.join(instance.dir, "sim", "output")
    return set(os.listdir(out)) if os.path.isdir(out) else set()


def ours(instance, bindir, image_bytes):
    fresh_discs(instance, bindir, 2)
    before = output_names(instance)
    c = dzbench.Client(instance.port, reopen="tree")
    dzbench.expect(c.command("setCopies %d" % WRITERS), "OK ")
    cpu = instance.cpu()
    watch = StartWatch(instance)
    start = time.monotonic()
    dzbench.expect(c.command("burnSession"), "OK cdrecord success")
    took = time.monotonic() - start
    cpu = instance.cpu() - cpu
    spread = watch.spread()
    c.close()
    gb = WRITERS * image_bytes / float(1 << 30)
    return took, copies_per_writer(instance, before), spread, cpu / gb


def anchor(instance, bindir, tree):
    """Ten pipelines as the server runs them, started together."""
    fresh_discs(instance, bindir, 1)
    env = world_env(instance)
    cdrecord = os.path.join(bindir, "cdrecord-dummy")
    start = time.monotonic()

    def one(i):
        size = subprocess.run(["genisoimage", "-print-size", "-quiet"] + burn_on_the_fly.MKISOFS_ARGS + ["."],
                              cwd=tree, check=True, capture_output=True, text=True).stdout.strip()
        image = subprocess.Popen(["genisoimage"] + burn_on_the_fly.MKISOFS_ARGS + ["."], cwd=tree,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        burn = subprocess.run([cdrecord, "dev=/dev/scd%d" % i, "speed=48", "-v", "tsize=%ss" % size, "-waiti",
                               "-data", "-"], stdin=image.stdout, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        image.stdout.close()
        image.wait()
        if burn.returncode != 0:
            raise SystemExit("the anchor's cdrecord-dummy on writer %d failed: %d" % (i, burn.returncode))

    threads = [dzbench.in_thread(one, i) for i in range(WRITERS)]
    for join in threads:
        join()
    return time.monotonic() - start


def main():
    args = dzbench.arguments(__doc__, mb=(650, 30))
    with dzbench.Instance(args.bin, args.work, world=ten_writers,
                          extra=["ejectOnDone=on", "ejectOnReservation=off", "defaultSpeed=48", "maxCopies=10",
                                 "mkisofsInternalPath=/usr/bin/genisoimage"]) as instance:
        tree = dzbench.upload_tree(instance, args.mb)
        image_bytes = sum(os.path.getsize(os.path.join(tree, f)) for f in os.listdir(tree))

        def show(r, o, a, q):
            took, counts, spread, rate = o
            print("round %d: %d copies in %.2f s, copies per writer %s, starts within %.3f s, "
                  "server %.3f s CPU a GB; ten pipelines %.2f s; ratio %.2f"
                  % (r, WRITERS, took, "".join(str(n) for n in counts), spread, rate, a, q))

        results = dzbench.alternate(args.rounds, lambda r: ours(instance, args.bin, image_bytes),
                                    lambda r: anchor(instance, args.bin, tree), lambda o, a: o[0] / a, show)
    rate = dzbench.median([o[3] for o, _, _ in results])
    worked = [sum(1 for n in o[1] if n > 0) for o, _, _ in results]
    dzbench.report("server CPU per GB written, 10 copies on 10 writers",
                   "%.3f s; writers that worked: %s of %d" % (rate, "/".join(str(w) for w in worked), WRITERS),
                   "-", rate, "< 1 s a GB, on all %d writers" % WRITERS, "%.3f")
    # A round counts as shared out right when each writer wrote one copy.
    even = sum(1 for o, _, _ in results if o[1] == [1] * WRITERS)
    spread = max(o[2] for o, _, _ in results)
    dzbench.report("%d copies of %d MB on %d writers, time scale 0" % (WRITERS, args.mb, WRITERS),
                   "%.2f s; one copy a writer in %d of %d rounds; starts within %.3f s"
                   % (dzbench.median([o[0] for o, _, _ in results]), even, len(results), spread),
                   "%.2f s" % dzbench.median([a for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]),
                   "<= 1.2; one copy a writer; starts within 0.2 s")


if __name__ == "__main__":
    main()

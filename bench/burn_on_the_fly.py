#!/usr/bin/env python3
"""A data tree burned on the fly at time scale 0, through the server, against
the same genisoimage piped into cdrecord-dummy by hand.

Ours: burnSession of an uploaded tree of --mb MB (mkisofs -print-size, then
mkisofs | cdrecord with the progress parsed and sent to the client). Anchor:
genisoimage -print-size and genisoimage | cdrecord-dummy tsize=... -waiti on
the same tree and drive. The ratio is our time over the anchor's; the goal is
at most 1.05.

    bench/burn_on_the_fly.py [--mb 500] [--rounds 5] [--quick]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402

MKISOFS_ARGS = ["-disable-deep-relocation", "-follow-links", "-full-iso9660-filenames", "-verbose", "-gui",
                "-volid", "BENCH"]


def one_writer(drivesim):
    drivesim("init", "--empty", "--timescale", "0")
    drivesim("add", "1,0,0", "/dev/sr0", "SIMUL", "CD-RW_B0", "1.00", "WORM", "CD:48", "CD-R:48", "CD-RW:24")


def fresh_disc(instance, bindir):
    env = dict(os.environ, DORizuverSimulation=os.path.join(instance.dir, "sim"))
    drivesim = os.path.join(bindir, "drivesim")
    subprocess.run([drivesim, "remove", "0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([drivesim, "insert", "0", "CD-R"], env=env, check=True, stdout=subprocess.DEVNULL)


def ours(instance, bindir):
    fresh_disc(instance, bindir)
    c = dzbench.Client(instance.port, reopen="tree")
    start = time.monotonic()
    dzbench.expect(c.command("burnSession"), "OK cdrecord success")
    took = time.monotonic() - start
    c.close()
    return took


def anchor(instance, bindir, tree):
    fresh_disc(instance, bindir)
    env = dict(os.environ, DORizuverSimulation=os.path.join(instance.dir, "sim"))
    start = time.monotonic()
    size = subprocess.run(["genisoimage", "-print-size", "-quiet"] + MKISOFS_ARGS + ["."], cwd=tree,
                          check=True, capture_output=True, text=True).stdout.strip()
    image = subprocess.Popen(["genisoimage"] + MKISOFS_ARGS + ["."], cwd=tree, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    burn = subprocess.run([os.path.join(bindir, "cdrecord-dummy"), "dev=/dev/sr0", "speed=48", "-v",
                           "tsize=%ss" % size, "-waiti", "-data", "-"], stdin=image.stdout, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    image.stdout.close()
    image.wait()
    if burn.returncode != 0:
        raise SystemExit("the anchor's cdrecord-dummy failed: %d" % burn.returncode)
    return time.monotonic() - start


def main():
    args = dzbench.arguments(__doc__, mb=(500, 50))
    with dzbench.Instance(args.bin, args.work, world=one_writer,
                          extra=["ejectOnDone=off", "ejectOnReservation=off", "defaultSpeed=48",
                                 "mkisofsInternalPath=/usr/bin/genisoimage"]) as instance:
        tree = dzbench.upload_tree(instance, args.mb)

        def show(r, o, a, q):
            print("round %d: server %.2f s  genisoimage | cdrecord-dummy %.2f s  ratio %.2f" % (r, o, a, q))

        results = dzbench.alternate(args.rounds, lambda r: ours(instance, args.bin),
                                    lambda r: anchor(instance, args.bin, tree), lambda o, a: o / a, show)
    dzbench.report("burn on the fly, %d MB" % args.mb, "%.2f s" % dzbench.median([o for o, _, _ in results]),
                   "%.2f s" % dzbench.median([a for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]), "<= 1.05")


if __name__ == "__main__":
    main()

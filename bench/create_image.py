#!/usr/bin/env python3
"""createImage of an uploaded tree streamed to the client, against
genisoimage piped into a TCP connection and written to a file.

Ours: a C client (bench/anchor.c image) opens the session of a --mb MB tree,
asks for its image and writes the sectors behind the "701" lines into a
file. Anchor: genisoimage on the same tree, its output copied into a TCP
connection (bench/anchor.c pipe) to a receiver that writes it into a file
(bench/anchor.c sink). The ratio is our time over the anchor's (goal at
most 1.2); the server's CPU per GB of image is shown beside it (goal at most
0.5 s), mkisofs's own not counted, and so is the CPU of the anchor's copier:
what a plain read from the pipe and send into the socket costs here, the
same two copies of every byte the server makes.

    bench/create_image.py [--mb 650] [--rounds 5] [--quick]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402

MKISOFS_ARGS = ["-disable-deep-relocation", "-follow-links", "-full-iso9660-filenames", "-rational-rock",
                "-volid", "BENCH"]


def ours(instance, out):
    cpu0 = instance.cpu()
    start = time.monotonic()
    result = subprocess.run([dzbench.anchor_binary(), "image", str(instance.port), "tree", out], check=True,
                            capture_output=True, text=True).stdout.split()
    took = time.monotonic() - start
    size = os.path.getsize(out)
    os.unlink(out)
    return took, instance.cpu() - cpu0, size, int(result[1])


def anchor(tree, work):
    receiver = dzbench.Anchor("sink", work, 1, 1 << 20)
    start = time.monotonic()
    image = subprocess.Popen(["genisoimage", "-quiet"] + MKISOFS_ARGS + ["."], cwd=tree, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    copier = subprocess.Popen([dzbench.anchor_binary(), "pipe", str(receiver.port)], stdin=image.stdout)
    _, status, usage = os.wait4(copier.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("the anchor's copier failed")
    copier.returncode = 0
    image.stdout.close()
    image.wait()
    receiver.wait()
    took = time.monotonic() - start
    out = os.path.join(work, "anchor-0")
    size = os.path.getsize(out)
    os.unlink(out)
    return took, size, usage.ru_utime + usage.ru_stime


def main():
    args = dzbench.arguments(__doc__, mb=(650, 50))
    with dzbench.Instance(args.bin, args.work, extra=["mkisofsInternalPath=/usr/bin/genisoimage"]) as instance:
        tree = dzbench.upload_tree(instance, args.mb)
        out = os.path.join(instance.dir, "image.iso")

        def show(r, o, a, q):
            print("round %d: server %.2f s (%d MB in %d sectors, server CPU %.2f s per GB)  "
                  "genisoimage -> TCP -> file %.2f s (%d MB, the copier's CPU %.2f s per GB)  ratio %.2f"
                  % (r, o[0], o[2] >> 20, o[3], o[1] / (o[2] / 1e9), a[0], a[1] >> 20, a[2] / (a[1] / 1e9), q))

        results = dzbench.alternate(args.rounds, lambda r: ours(instance, out),
                                    lambda r: anchor(tree, instance.dir), lambda o, a: o[0] / a[0], show)
    cpu = dzbench.median([o[1] / (o[2] / 1e9) for o, _, _ in results])
    copier = dzbench.median([a[2] / (a[1] / 1e9) for _, a, _ in results])
    dzbench.report("createImage of a %d MB tree, streamed to the client" % args.mb,
                   "%.2f s, server CPU %.2f s per GB (goal <= 0.5)" % (dzbench.median([o[0] for o, _, _ in results]), cpu),
                   "%.2f s, the copier pipe -> TCP %.2f s CPU per GB" % (dzbench.median([a[0] for _, a, _ in results]), copier),
                   dzbench.median([q for _, _, q in results]), "<= 1.2")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Server CPU time per GB uploaded.

Ours: one putFile of --mb MB; the server's CPU time (user plus system, from
/proc) meanwhile, scaled to one GB. Anchor: the CPU time of the raw C copy
(bench/anchor.c sink) receiving the same bytes into a file. The ratio is our
CPU time over the anchor's; the goal is absolute: at most 1.0 s a GB.

    bench/upload_cpu.py [--mb 1024] [--rounds 5] [--quick]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402
import put_file  # noqa: E402


def main():
    args = dzbench.arguments(__doc__, mb=(1024, 100))
    block = dzbench.pattern()
    gb = args.mb / 1024.0
    with dzbench.Instance(args.bin, args.work) as instance:
        workdir = os.path.join(instance.dir, "anchor")

        def show(r, o, a, q):
            print("round %d: server %.2f s CPU a GB  raw copy %.2f s CPU a GB  ratio %.2f"
                  % (r, o[1] / gb, a[1] / gb, q))

        results = dzbench.alternate(args.rounds, lambda r: put_file.upload_ours(instance, 1, args.mb, block, r),
                                    lambda r: put_file.upload_anchor(workdir, 1, args.mb, block),
                                    lambda o, a: o[1] / max(a[1], 1e-3), show)
    ours = dzbench.median([o[1] / gb for o, _, _ in results])
    dzbench.report("server CPU per GB uploaded", "%.2f s" % ours,
                   "raw copy %.2f s" % dzbench.median([a[1] / gb for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]), "<= 1.0 s a GB")


if __name__ == "__main__":
    main()

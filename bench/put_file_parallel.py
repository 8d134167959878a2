#!/usr/bin/env python3
"""putFile throughput of several clients at once, in aggregate.

Ours: --clients connections, each with its own session, upload --mb MB each
with putFile at the same time. Anchor: as many parallel raw copies into
files on the same disk (bench/anchor.c sink, one thread per connection).
The ratio is our aggregate throughput over the anchor's.

    bench/put_file_parallel.py [--clients 8] [--mb 100] [--rounds 5] [--quick]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402
import put_file  # noqa: E402


def main():
    args = dzbench.arguments(__doc__, clients=(8, 8), mb=(100, 10))
    put_file.run(args, args.clients, args.mb, "putFile, %d clients x %d MB, aggregate" % (args.clients, args.mb),
                 ">= 0.70")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A reply of more than one line against a noop, on one logged-in connection.

Ours: --count getSessionInfo (two HINT lines and the final reply) and as many
listSessions (one HINT line per session of the account, four here), one
after another, each waiting for its final reply. Anchor: --count noop on the
same connection (one line). The ratio is the median time of a multi-line
reply over that of a noop: what the lines after the first cost, for a client
that waits for each reply.

    bench/replies.py [--count 2000] [--rounds 5] [--quick]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402


def timed(client, line, count):
    t0 = time.perf_counter()
    for _ in range(count):
        reply = client.command(line)
        if not reply.startswith("OK"):
            raise SystemExit("%s: %r" % (line, reply))
    return (time.perf_counter() - t0) / count


def main():
    args = dzbench.arguments(__doc__, count=(2000, 200))
    with dzbench.Instance(args.bin, args.work) as instance:
        for name in ("one", "two", "three"):
            dzbench.Client(instance.port, session=name).close()
        client = dzbench.Client(instance.port, session="four")
        try:
            def ours(r):
                return timed(client, "getSessionInfo one", args.count), timed(client, "listSessions", args.count)

            def anchor(r):
                return timed(client, "noop", args.count)

            def show(r, o, a, q):
                print("round %d: getSessionInfo %.3f ms  listSessions %.3f ms  noop %.3f ms  ratio %.2f"
                      % (r, o[0] * 1e3, o[1] * 1e3, a * 1e3, q))

            results = dzbench.alternate(args.rounds, ours, anchor, lambda o, a: max(o) / a, show)
        finally:
            client.close()
    dzbench.report("a reply of more than one line (getSessionInfo, listSessions) vs a noop",
                   "%.3f ms, %.3f ms" % (dzbench.median([o[0] for o, _, _ in results]) * 1e3,
                                         dzbench.median([o[1] for o, _, _ in results]) * 1e3),
                   "noop %.3f ms" % (dzbench.median([a for _, a, _ in results]) * 1e3),
                   dzbench.median([q for _, _, q in results]), "<= 3")


if __name__ == "__main__":
    main()

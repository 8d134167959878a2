#!/usr/bin/env python3
"""putFile throughput: one client uploads one large file.

Ours: putFile of --mb MB into a session, from the putFile line to its reply.
Anchor: the same bytes over TCP into a file on the same disk, written by the
plainest C receiver (bench/anchor.c sink, 128 KB reads and writes). The ratio
is our throughput over the anchor's (1.0: as fast as the raw copy).

    bench/put_file.py [--mb 500] [--rounds 5] [--quick] [--bin build-release/bin]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402


def upload_ours(instance, clients, mb, block, round_no):
    """Seconds for `clients` parallel putFile uploads of mb MB each, and the
    server's CPU seconds meanwhile."""
    size = mb * 1048576
    conns = [dzbench.Client(instance.port, "put%d-%d" % (round_no, i)) for i in range(clients)]
    cpu0 = instance.cpu()
    start = dzbench.time.monotonic()

    def one(c, i):
        c.sock.sendall(("putFile big%d %d 644 0\n" % (i, size)).encode())
        dzbench.send_bytes(c.sock, size, block)
        dzbench.expect(c.final(), "OK file stored")

    joins = [dzbench.in_thread(one, c, i) for i, c in enumerate(conns)]
    for j in joins:
        j()
    elapsed = dzbench.time.monotonic() - start
    cpu = instance.cpu() - cpu0
    for c in conns:
        c.close()
    instance.clear_spool()
    return elapsed, cpu


def upload_anchor(workdir, clients, mb, block):
    size = mb * 1048576
    os.makedirs(workdir, exist_ok=True)
    anchor = dzbench.Anchor("sink", workdir, clients, 131072)
    start = dzbench.time.monotonic()

    def one():
        s = dzbench.socket.create_connection(("127.0.0.1", anchor.port))
        dzbench.send_bytes(s, size, block)
        s.shutdown(dzbench.socket.SHUT_WR)
        reply = s.recv(16)
        s.close()
        if reply != b"OK\n":
            raise SystemExit("anchor answered %r" % reply)

    joins = [dzbench.in_thread(one) for _ in range(clients)]
    for j in joins:
        j()
    elapsed = dzbench.time.monotonic() - start
    anchor.wait()
    for name in os.listdir(workdir):
        os.unlink(os.path.join(workdir, name))
    return elapsed, anchor.cpu


def run(args, clients, mb, path, goal, extra_config=()):
    block = dzbench.pattern()
    total_mb = clients * mb
    with dzbench.Instance(args.bin, args.work, extra_config) as instance:
        workdir = os.path.join(instance.dir, "anchor")

        def show(r, o, a, q):
            print("round %d: ours %7.1f MB/s (server CPU %.2f s)  anchor %7.1f MB/s (CPU %.2f s)  ratio %.2f"
                  % (r, total_mb / o[0], o[1], total_mb / a[0], a[1], q))

        results = dzbench.alternate(args.rounds, lambda r: upload_ours(instance, clients, mb, block, r),
                                    lambda r: upload_anchor(workdir, clients, mb, block),
                                    lambda o, a: a[0] / o[0], show)
    ours = dzbench.median([total_mb / o[0] for o, _, _ in results])
    anchor = dzbench.median([total_mb / a[0] for _, a, _ in results])
    ratio = dzbench.median([q for _, _, q in results])
    dzbench.report(path, "%.0f MB/s" % ours, "%.0f MB/s" % anchor, ratio, goal)
    return results


def main():
    args = dzbench.arguments(__doc__, mb=(500, 50))
    run(args, 1, args.mb, "putFile, 1 client, %d MB" % args.mb, ">= 0.85")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Linking a local file: the comparing upload against a plain putFile.

Ours: a client on this machine uploads a --mb MB file with putFileStart
naming the file's local path, putFileContinue chunks of --chunk-kb KB (sent
without waiting, replies read meanwhile) and putFileEnd; the server compares
and links the file. The session must end up with a link. Anchor: a plain
putFile of the same file on the same server. Both read the file as they
send. The ratio is our time over the plain upload's.

    bench/link_local.py [--mb 500] [--chunk-kb 1024] [--rounds 5] [--quick]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402


def send_file(sock, path, chunk, framed):
    """Sends the file; framed: each chunk behind its putFileContinue line."""
    with open(path, "rb") as f:
        while True:
            data = f.read(chunk)
            if not data:
                break
            if framed:
                sock.sendall(b"putFileContinue %d\n" % len(data))
            sock.sendall(data)


def ours_linked(instance, path, chunk, round_no):
    name = "link%d" % round_no
    c = dzbench.Client(instance.port, name)
    size = os.path.getsize(path)
    chunks = (size + chunk - 1) // chunk
    start = dzbench.time.monotonic()
    dzbench.expect(c.command("putFileStart big %s" % path), "OK file created")
    join = dzbench.in_thread(send_file, c.sock, path, chunk, True)
    last = None
    for _ in range(chunks):
        last = c.final()
        if last not in ("OK file continued", "OK file linked"):
            raise SystemExit("unexpected reply %r" % last)
    join()
    dzbench.expect(c.command("putFileEnd 644 0"), "OK file closed")
    elapsed = dzbench.time.monotonic() - start
    stored = os.path.join(instance.spool, "bench-" + name, "track001", "big")
    if not os.path.islink(stored):
        raise SystemExit("the file was not linked")
    c.close()
    instance.clear_spool()
    return elapsed, last


def plain_put(instance, path, chunk, round_no):
    name = "plain%d" % round_no
    c = dzbench.Client(instance.port, name)
    size = os.path.getsize(path)
    start = dzbench.time.monotonic()
    c.sock.sendall(b"putFile big %d 644 0\n" % size)
    send_file(c.sock, path, chunk, False)
    dzbench.expect(c.final(), "OK file stored")
    elapsed = dzbench.time.monotonic() - start
    c.close()
    instance.clear_spool()
    return elapsed, None


def main():
    args = dzbench.arguments(__doc__, mb=(500, 50), chunk_kb=(1024, 1024))
    path = dzbench.make_file(os.path.join(dzbench.tempfile.gettempdir(), "dz-bench-cache", "local-%d" % args.mb),
                             args.mb)
    chunk = args.chunk_kb * 1024
    with dzbench.Instance(args.bin, args.work) as instance:
        def show(r, o, a, q):
            print("round %d: linked %6.2f s  plain putFile %6.2f s  ratio %.2f" % (r, o[0], a[0], q))

        results = dzbench.alternate(args.rounds, lambda r: ours_linked(instance, path, chunk, r),
                                    lambda r: plain_put(instance, path, chunk, r), lambda o, a: o[0] / a[0], show)
    dzbench.report("linking a %d MB local file (putFileStart with a local path)" % args.mb,
                   "%.2f s" % dzbench.median([o[0] for o, _, _ in results]),
                   "%.2f s" % dzbench.median([a[0] for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]), "<= 0.5")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Linking a local file: the comparing upload against a plain putFile.

Ours: a client on this machine uploads a --mb MB file with putFileStart
naming the file's local path, putFileContinue chunks of --chunk-kb KB (sent
without waiting, replies read meanwhile) and putFileEnd; the server compares
every byte with the local file and links it. The session must end up with a
link. Anchor: a plain putFile of the same file on the same server. Both read
the file as they send (--send read: read and send, as the client program
does; sendfile: the kernel sends from the page cache). The ratio is our time
over the plain upload's. A second row gives our time over that of the
receiver that only reads (below), against the goal of 1.10.

Each round also shows, for information and not in the ratio: the same client
sending the same bytes to a receiver that only reads them (the floor of any
server that looks at every byte), and the plain putFile timed until its data
are on disk (fsync of the stored file), which linking saves as well. Before
the ratio it prints the median ratio of that receiver's time to the plain
upload's: the lowest ratio any server that looks at every byte can reach on
this machine.

    bench/link_local.py [--mb 500] [--chunk-kb 1024] [--send read|sendfile] [--rounds 5] [--quick]
"""

import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402


SEND = "read"


def send_file(sock, path, chunk, framed):
    """Sends the file; framed: each chunk behind its putFileContinue line."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        offset = 0
        while offset < size:
            n = min(chunk, size - offset)
            if framed:
                sock.sendall(b"putFileContinue %d\n" % n)
            if SEND == "sendfile":
                done = 0
                while done < n:
                    done += os.sendfile(sock.fileno(), f.fileno(), offset + done, n - done)
            else:
                data = f.read(n)
                if len(data) != n:
                    raise SystemExit("%s changed while it was sent" % path)
                sock.sendall(data)
            offset += n


def floor(path, chunk):
    """The same bytes sent the same way to a receiver that reads and drops
    them in blocks of 1 MB: what the machine needs to get them to a server."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def receive():
        conn, _ = listener.accept()
        buffer = bytearray(1 << 20)
        while conn.recv_into(buffer) > 0:
            pass
        conn.close()

    join = dzbench.in_thread(receive)
    sock = socket.create_connection(listener.getsockname())
    start = dzbench.time.monotonic()
    send_file(sock, path, chunk, False)
    sock.shutdown(socket.SHUT_WR)
    join()
    elapsed = dzbench.time.monotonic() - start
    sock.close()
    listener.close()
    return elapsed


def ours_linked(instance, path, chunk, round_no):
    name = "link%d" % round_no
    c = dzbench.Client(instance.port, name)
    size = os.path.getsize(path)
    chunks = (size + chunk - 1) // chunk
    cpu = instance.cpu()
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
    cpu = instance.cpu() - cpu
    stored = os.path.join(instance.spool, "bench-" + name, "track001", "big")
    if not os.path.islink(stored):
        raise SystemExit("the file was not linked")
    c.close()
    instance.clear_spool()
    return elapsed, cpu


def plain_put(instance, path, chunk, round_no, to_disk=False):
    name = "plain%d" % round_no
    c = dzbench.Client(instance.port, name)
    size = os.path.getsize(path)
    cpu = instance.cpu()
    start = dzbench.time.monotonic()
    c.sock.sendall(b"putFile big %d 644 0\n" % size)
    send_file(c.sock, path, chunk, False)
    dzbench.expect(c.final(), "OK file stored")
    cpu = instance.cpu() - cpu
    if to_disk:
        fd = os.open(os.path.join(instance.spool, "bench-" + name, "track001", "big"), os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    elapsed = dzbench.time.monotonic() - start
    c.close()
    instance.clear_spool()
    return elapsed, cpu


def main():
    global SEND
    args = dzbench.arguments(__doc__, choices={"send": ["read", "sendfile"]}, mb=(500, 50), chunk_kb=(1024, 1024))
    SEND = args.send
    path = dzbench.make_file(os.path.join(dzbench.tempfile.gettempdir(), "dz-bench-cache", "local-%d" % args.mb),
                             args.mb)
    chunk = args.chunk_kb * 1024
    # Read once, so that the first round's linking does not read from the
    # disk what the plain upload after it finds in the page cache.
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass
    floors = []
    over_bare, bares = [], []
    with dzbench.Instance(args.bin, args.work) as instance:
        def show(r, o, a, q):
            bare = floor(path, chunk)
            floors.append(bare / a[0])
            over_bare.append(o[0] / bare)
            bares.append(bare)
            on_disk = plain_put(instance, path, chunk, 1000 + r, to_disk=True)[0]
            print("round %d: linked %6.2f s  plain putFile %6.2f s  ratio %.2f  (receiver that only reads %5.2f s,"
                  " plain putFile until on disk %5.2f s, server CPU linked %4.2f s, plain %4.2f s)"
                  % (r, o[0], a[0], q, bare, on_disk, o[1], a[1]))

        results = dzbench.alternate(args.rounds, lambda r: ours_linked(instance, path, chunk, r),
                                    lambda r: plain_put(instance, path, chunk, r), lambda o, a: o[0] / a[0], show)
    print("median server CPU: linked %.2f s, plain putFile %.2f s"
          % (dzbench.median([o[1] for o, _, _ in results]), dzbench.median([a[1] for _, a, _ in results])))
    # Linking cannot take less time than the bare receiver: every byte still
    # has to come over the socket to be compared.
    print("median ratio of the receiver that only reads to the plain putFile: %.2f (the least a server that "
          "compares every byte can reach here)" % dzbench.median(floors))
    # The same linking against the bare receiver: how close it comes to a
    # server that only reads the bytes.
    print("TABLE|linking a %d MB local file, against the receiver that only reads|%.2f s|%.2f s|%.2f|<= 1.10"
          % (args.mb, dzbench.median([o[0] for o, _, _ in results]), dzbench.median(bares),
             dzbench.median(over_bare)))
    dzbench.report("linking a %d MB local file (putFileStart with a local path, client: %s)" % (args.mb, SEND),
                   "%.2f s" % dzbench.median([o[0] for o, _, _ in results]),
                   "%.2f s" % dzbench.median([a[0] for _, a, _ in results]),
                   dzbench.median([q for _, _, q in results]), "<= 0.5")


if __name__ == "__main__":
    main()

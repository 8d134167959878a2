#!/usr/bin/env python3
"""Many small files, the client sending without waiting for the replies.

Ours: --files files of --kb KB (in directories of 100) sent as putFile
commands back to back on one connection while the replies are read in
another thread; from the first byte to the last reply. Anchor: the same tree
as one tar stream, made in memory beforehand as our client's commands are,
sent through one TCP connection into tar -x into a directory on the same
disk. The ratio is our files per second over the anchor's.

    bench/small_files.py [--files 10000] [--kb 4] [--rounds 5] [--quick]
"""

import io
import os
import sys
import tarfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402


def names(count):
    return ["d%03d/f%05d" % (i // 100, i) for i in range(count)]


def tar_stream(files, kb, block):
    """The anchor's tar stream of the same files, in memory."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        made = set()
        for i, name in enumerate(names(files)):
            directory = os.path.dirname(name)
            if directory not in made:
                info = tarfile.TarInfo(directory)
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
                made.add(directory)
            data = file_data(block, i, kb)
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def file_data(block, i, kb):
    offset = (i * 4099) % (len(block) - kb * 1024)
    return block[offset:offset + kb * 1024]


def payload(files, kb, block):
    parts = []
    for i, name in enumerate(names(files)):
        parts.append(("putFile %s %d 644 0\n" % (name, kb * 1024)).encode())
        parts.append(file_data(block, i, kb))
    return b"".join(parts)


def ours_pipelined(instance, data, files, round_no):
    c = dzbench.Client(instance.port, "small%d" % round_no)
    cpu0 = instance.cpu()
    start = dzbench.time.monotonic()
    join = dzbench.in_thread(c.sock.sendall, data)
    for _ in range(files):
        dzbench.expect(c.final(), "OK file stored")
    join()
    elapsed = dzbench.time.monotonic() - start
    cpu = instance.cpu() - cpu0
    c.close()
    instance.clear_spool()
    return elapsed, cpu


def anchor_tar(stream, dest):
    return dzbench.through_tar(dest, lambda sock: sock.sendall(stream)), 0.0


def main():
    args = dzbench.arguments(__doc__, files=(10000, 1000), kb=(4, 4))
    block = dzbench.pattern()
    stream = tar_stream(args.files, args.kb, block)
    data = payload(args.files, args.kb, block)
    with dzbench.Instance(args.bin, args.work) as instance:
        dest = os.path.join(instance.dir, "anchor")

        def show(r, o, a, q):
            print("round %d: ours %7.0f files/s (server CPU %.0f us a file)  tar %7.0f files/s  ratio %.2f"
                  % (r, args.files / o[0], o[1] / args.files * 1e6, args.files / a[0], q))

        results = dzbench.alternate(args.rounds, lambda r: ours_pipelined(instance, data, args.files, r),
                                    lambda r: anchor_tar(stream, dest), lambda o, a: a[0] / o[0], show)
    ours = dzbench.median([args.files / o[0] for o, _, _ in results])
    anchor = dzbench.median([args.files / a[0] for _, a, _ in results])
    dzbench.report("%d files of %d KB, client sends without waiting" % (args.files, args.kb),
                   "%.0f files/s" % ours, "%.0f files/s" % anchor,
                   dzbench.median([q for _, _, q in results]), ">= 0.80")


if __name__ == "__main__":
    main()

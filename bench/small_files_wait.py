#!/usr/bin/env python3
"""Many small files, the client waiting for each reply.

Ours: --files putFile commands of --kb KB (in directories of 100), each sent
only after the reply to the one before. Anchor: the plainest server of the
same exchange (bench/anchor.c files: one thread per connection, the file's
directory made when it changes, then open, write, fchmod, futimens, close
and the reply), fed the same commands by the same client. What counts is
the server's CPU time per file (user plus system, from /proc), against
the anchor's (goal: at most 1.05 times) and the goal of 40 us; the anchor's shows how much of it the machine's kernel takes
for the same files and replies alone (loopback TCP, the file system, waking
the client). Each round also shows the system part of both (the kernel's
work on the server's behalf, which no server code can skip: the file's
creation, its data, the reply's way over loopback to the client). Printed
last: the median ratio of our CPU per file to the anchor's, with both
medians.

    bench/small_files_wait.py [--files 10000] [--kb 4] [--rounds 5] [--quick]
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402
import small_files  # noqa: E402


def commands(files, kb, block):
    return [(("putFile %s %d 644 0\n" % (name, kb * 1024)).encode() + small_files.file_data(block, i, kb))
            for i, name in enumerate(small_files.names(files))]


def exchange(sock, reader, data, pid):
    """Sends each command after the reply to the one before; (seconds, CPU
    seconds of the server, of which system) for all of them."""
    user0, system0 = dzbench.process_cpu_split(pid)
    start = dzbench.time.monotonic()
    for command in data:
        sock.sendall(command)
        line = reader.readline().decode("latin-1").rstrip("\n")
        dzbench.expect(line, "OK file stored")
    elapsed = dzbench.time.monotonic() - start
    user, system = dzbench.process_cpu_split(pid)
    return elapsed, user - user0 + system - system0, system - system0


def ours_waiting(instance, data, round_no):
    c = dzbench.Client(instance.port, "wait%d" % round_no)
    result = exchange(c.sock, c.file, data, instance.proc.pid)
    c.close()
    instance.clear_spool()
    return result


def anchor_waiting(anchor, target, data):
    s = dzbench.socket.create_connection(("127.0.0.1", anchor.port))
    s.setsockopt(dzbench.socket.IPPROTO_TCP, dzbench.socket.TCP_NODELAY, 1)
    reader = s.makefile("rb")
    result = exchange(s, reader, data, anchor.proc.pid)
    s.sendall(b"quit\n")
    reader.readline()
    reader.close()
    s.close()
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    return result


def main():
    args = dzbench.arguments(__doc__, files=(10000, 1000), kb=(4, 4))
    data = commands(args.files, args.kb, dzbench.pattern())
    with dzbench.Instance(args.bin, args.work) as instance:
        target = os.path.join(instance.dir, "anchor-files")
        os.makedirs(target)
        anchor = dzbench.Anchor("files", target)
        try:
            def show(r, o, a, q):
                print("round %d: ours %6.0f files/s, server CPU %3.0f us a file (system %3.0f)  anchor %6.0f files/s, "
                      "CPU %3.0f us a file (system %3.0f)  ratio %.2f"
                      % (r, args.files / o[0], o[1] / args.files * 1e6, o[2] / args.files * 1e6, args.files / a[0],
                         a[1] / args.files * 1e6, a[2] / args.files * 1e6, q))

            results = dzbench.alternate(args.rounds, lambda r: ours_waiting(instance, data, r),
                                        lambda r: anchor_waiting(anchor, target, data),
                                        lambda o, a: o[1] / a[1] if a[1] > 0 else float("inf"), show)
        finally:
            anchor.proc.kill()
            anchor.proc.wait()
    us = dzbench.median([o[1] / args.files * 1e6 for o, _, _ in results])
    anchor_us = dzbench.median([a[1] / args.files * 1e6 for _, a, _ in results])
    rate = dzbench.median([args.files / o[0] for o, _, _ in results])
    ratio = dzbench.median([q for _, _, q in results])
    print("TABLE|the same, client waits for each reply|%.0f files/s, %.0f us server CPU a file|%.0f us CPU a file|"
          "%.2f|<= 1.05 (and <= 40 us)" % (rate, us, anchor_us, ratio))
    system_us = dzbench.median([o[2] / args.files * 1e6 for o, _, _ in results])
    anchor_system_us = dzbench.median([a[2] / args.files * 1e6 for _, a, _ in results])
    print("median system CPU a file: ours %.0f us, the anchor %.0f us" % (system_us, anchor_system_us))
    print("median ratio %.2f of the CPU per file (goal <= 1.05; ours %.0f us, goal <= 40 us; the anchor %.0f us)"
          % (ratio, us, anchor_us))


if __name__ == "__main__":
    main()

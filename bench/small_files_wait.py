#!/usr/bin/env python3
"""Many small files, the client waiting for each reply.

Ours: --files putFile commands of --kb KB, each sent only after the reply to
the one before. This row has no anchor: what counts is the server's CPU time
per file (user plus system, from /proc), printed last as the median over the
rounds, with the files per second beside it.

    bench/small_files_wait.py [--files 10000] [--kb 4] [--rounds 5] [--quick]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dzbench  # noqa: E402
import small_files  # noqa: E402


def ours_waiting(instance, files, kb, block, round_no):
    c = dzbench.Client(instance.port, "wait%d" % round_no)
    commands = [(("putFile %s %d 644 0\n" % (name, kb * 1024)).encode() + small_files.file_data(block, i, kb))
                for i, name in enumerate(small_files.names(files))]
    cpu0 = instance.cpu()
    start = dzbench.time.monotonic()
    for data in commands:
        c.sock.sendall(data)
        dzbench.expect(c.final(), "OK file stored")
    elapsed = dzbench.time.monotonic() - start
    cpu = instance.cpu() - cpu0
    c.close()
    instance.clear_spool()
    return elapsed, cpu


def main():
    args = dzbench.arguments(__doc__, files=(10000, 1000), kb=(4, 4))
    block = dzbench.pattern()
    per_file = []
    rates = []
    with dzbench.Instance(args.bin, args.work) as instance:
        for r in range(args.rounds):
            elapsed, cpu = ours_waiting(instance, args.files, args.kb, block, r)
            per_file.append(cpu / args.files * 1e6)
            rates.append(args.files / elapsed)
            print("round %d: %7.0f files/s, server CPU %.0f us a file" % (r + 1, rates[-1], per_file[-1]))
            sys.stdout.flush()
    us = dzbench.median(per_file)
    print("TABLE|the same, client waits for each reply|%.0f files/s, %.0f us server CPU a file|-|-|<= 40 us"
          % (dzbench.median(rates), us))
    print("median server CPU per file %.0f us (goal <= 40 us)" % us)


if __name__ == "__main__":
    main()

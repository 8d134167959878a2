#!/usr/bin/env python3
"""Records what the real tools print on the emulated drive, as transcripts.

    tests/transcripts/record.py BUILD_DIR [NAME...]

Each case below sets up a drive world of its own (build/bin/drivesim, time
scale 0), runs the real program (wodim, cdrdao, growisofs, dvd+rw-format,
dvd+rw-mediainfo with build/lib/libdzdriveemul.so preloaded; mkisofs as it
is) and writes tests/transcripts/NAME.txt in the format README.md describes.
Without NAMEs every case is recorded anew.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# A silence this long (milliseconds) between two pieces of output is kept.
PAUSE_MS = 200

W = "/dev/sr1"  # the writer 'SIMUL' 'DVD-RW/DVD+RW W1' at 1,0,0
R = "/dev/sr0"  # the reader 'SIMUL' 'CD-ROM R48'

WRITE = ["wodim", "dev=" + W, "gracetime=2", "-multi", "speed=8", "-v", "-data", "{iso}"]
GROW = ["growisofs", "-Z", W + "={iso}", "-use-the-force-luke=notray", "-speed=8"]
COPY = ["cdrdao", "copy", "-n", "--on-the-fly", "--speed", "8", "-v", "2",
        "--source-device", R, "--device", W]
MKISOFS = ["mkisofs", "-follow-links", "-full-iso9660-filenames", "-rational-rock", "-verbose",
           "-gui", "-o", "{out}", "-volid", "CD", "-p", "preparer", "-P", "publisher", "."]

# name: (what it shows, drivesim commands, command line, preloaded)
CASES = {
    "wodim-inq-ready": ("-inq -V of a drive with a blank CD-R", ["insert 1,0,0 CD-R"],
                        ["wodim", "dev=" + W, "-inq", "-V"], True),
    "wodim-inq-nodisc": ("-inq -V of an empty drive with its tray closed", [],
                         ["wodim", "dev=" + W, "-inq", "-V"], True),
    "wodim-inq-trayopen": ("-inq -V of an empty drive with its tray open", ["eject 1,0,0"],
                           ["wodim", "dev=" + W, "-inq", "-V"], True),
    "wodim-inq-notready": ("-inq -V of a drive that stays becoming ready", ["insert 1,0,0 CD-R", "fault 1,0,0 notready"],
                           ["wodim", "dev=" + W, "-inq", "-V"], True),
    "wodim-inq-master": ("-inq -V of the reader with a pressed master", ["insert 0,0,0 CD-ROM {iso}"],
                         ["wodim", "dev=" + R, "-inq", "-V"], True),
    "wodim-atip-cdr": ("-atip of a blank CD-R", ["insert 1,0,0 CD-R"], ["wodim", "dev=" + W, "-atip"], True),
    "wodim-atip-cdrw": ("-atip of a written CD-RW", ["insert 1,0,0 CD-RW {iso} appendable"],
                        ["wodim", "dev=" + W, "-atip"], True),
    "wodim-toc-blank": ("-toc of a blank CD-R", ["insert 1,0,0 CD-R"], ["wodim", "dev=" + W, "-toc"], True),
    "wodim-toc-data": ("-toc of a CD-R with one open data session", ["insert 1,0,0 CD-R {iso} appendable"],
                       ["wodim", "dev=" + W, "-toc"], True),
    "wodim-toc-master": ("-toc of a pressed data master in the reader", ["insert 0,0,0 CD-ROM {iso}"],
                         ["wodim", "dev=" + R, "-toc"], True),
    "wodim-msinfo-blank": ("-msinfo of a blank CD-R", ["insert 1,0,0 CD-R"], ["wodim", "dev=" + W, "-msinfo"], True),
    "wodim-eject": ("-eject of a drive with a disc", ["insert 1,0,0 CD-R"], ["wodim", "dev=" + W, "-eject"], True),
    "wodim-load": ("-load of a drive with its tray open", ["insert 1,0,0 CD-R", "eject 1,0,0"],
                   ["wodim", "dev=" + W, "-load"], True),
    "wodim-load-reader": ("-load of the reader with the master in its open tray",
                          ["insert 0,0,0 CD-ROM {iso}", "eject 0,0,0"], ["wodim", "dev=" + R, "-load"], True),
    "wodim-write-ok": ("a data session written to a blank CD-R", ["insert 1,0,0 CD-R"], WRITE, True),
    "wodim-write-writeerror": ("a write that fails with a medium error", ["insert 1,0,0 CD-R", "fault 1,0,0 writeerror 1"],
                               WRITE, True),
    "wodim-write-fixateerror": ("a write whose fixation fails", ["insert 1,0,0 CD-R", "fault 1,0,0 fixateerror"],
                                WRITE, True),
    "wodim-write-nodisc": ("a write to an empty drive", [], WRITE, True),
    "wodim-write-notready": ("a write to a drive that stays becoming ready",
                             ["insert 1,0,0 CD-R", "fault 1,0,0 notready"], WRITE, True),
    "wodim-write-nomulti": ("a multisession write to a CD-R with too little room left for a further session",
                            ["insert 1,0,0 CD-R capacity=11000"], WRITE, True),
    "wodim-write-hang": ("a write that falls silent for 3 s after its first MB",
                         ["insert 1,0,0 CD-R", "fault 1,0,0 hang 3"], WRITE, True),
    "wodim-blank-fast": ("blank=fast of a written CD-RW", ["insert 1,0,0 CD-RW {iso} appendable"],
                         ["wodim", "dev=" + W, "blank=fast", "gracetime=2", "speed=8", "-v"], True),
    "wodim-blank-cdr": ("blank=fast of a CD-R", ["insert 1,0,0 CD-R {iso} appendable"],
                        ["wodim", "dev=" + W, "blank=fast", "gracetime=2", "speed=8", "-v"], True),
    "wodim-blank-help": ("blank=help lists the modes", ["insert 1,0,0 CD-RW {iso} appendable"],
                         ["wodim", "dev=" + W, "blank=help", "speed=8", "-v"], True),
    "wodim-copy-ok": ("a copy of the reader's master (-isosize)", ["insert 0,0,0 CD-ROM {iso}", "insert 1,0,0 CD-R"],
                      ["wodim", "dev=" + W, "gracetime=2", "speed=8", "-v", "-isosize", R], True),
    "wodim-copy-writeerror": ("a copy that fails with a medium error",
                              ["insert 0,0,0 CD-ROM {iso}", "insert 1,0,0 CD-R", "fault 1,0,0 writeerror 1"],
                              ["wodim", "dev=" + W, "gracetime=2", "speed=8", "-v", "-isosize", R], True),
    "cdrdao-copy-ok": ("cdrdao copies the master on the fly", ["insert 0,0,0 CD-ROM {iso}", "insert 1,0,0 CD-R"],
                       COPY, True),
    "cdrdao-copy-nodisc": ("cdrdao copies to an empty writer", ["insert 0,0,0 CD-ROM {iso}"], COPY, True),
    "growisofs-write-ok": ("an image written to a blank DVD+R", ["insert 1,0,0 DVD+R"], GROW, True),
    "growisofs-write-writeerror": ("an image write that fails with a medium error",
                                   ["insert 1,0,0 DVD+R", "fault 1,0,0 writeerror 1"], GROW, True),
    "growisofs-write-busy": ("growisofs finds the drive busy", ["insert 1,0,0 DVD+R", "fault 1,0,0 unabletoopen"],
                             GROW, True),
    "dvd+rw-format-ok": ("a blank DVD+RW formatted", ["insert 1,0,0 DVD+RW"], ["dvd+rw-format", W], True),
    "dvd+rw-format-formatted": ("a formatted DVD+RW, without -force", ["insert 1,0,0 DVD+RW {iso}"],
                                ["dvd+rw-format", W], True),
    "dvd+rw-format-cd": ("dvd+rw-format asked to format a CD-R", ["insert 1,0,0 CD-R"],
                         ["dvd+rw-format", "-force", W], True),
    "dvd+rw-format-force": ("a formatted DVD+RW formatted anew with -force", ["insert 1,0,0 DVD+RW {iso}"],
                            ["dvd+rw-format", "-force", W], True),
    "dvd+rw-mediainfo-dvdplusr": ("dvd+rw-mediainfo of a blank DVD+R", ["insert 1,0,0 DVD+R"],
                                  ["dvd+rw-mediainfo", W], True),
    "dvd+rw-mediainfo-dvdplusrw": ("dvd+rw-mediainfo of a blank DVD+RW", ["insert 1,0,0 DVD+RW"],
                                   ["dvd+rw-mediainfo", W], True),
    "dvd+rw-mediainfo-cd": ("dvd+rw-mediainfo of a CD-R", ["insert 1,0,0 CD-R"], ["dvd+rw-mediainfo", W], True),
    "mkisofs-ok": ("mkisofs builds the image of a small tree", [], MKISOFS, False),
    "mkisofs-nosource": ("mkisofs asked for a tree that is not there", [], MKISOFS[:-1] + ["{missing}"], False),
}


def escape(data):
    out = []
    for b in data:
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == "\r":
            out.append("\\r")
        elif c == "\b":
            out.append("\\b")
        elif c == "\t":
            out.append("\\t")
        elif b == 0x1b:
            out.append("\\e")
        elif b < 0x20 or b >= 0x7f:
            out.append("\\x%02x" % b)
        else:
            out.append(c)
    return "".join(out)


def records(stream, data):
    """The records of one piece of output: its lines, and the rest without a line end."""
    pieces = data.split(b"\n")
    lines = ["%s %s" % (stream, escape(p)) for p in pieces[:-1]]
    if pieces[-1]:
        lines.append("%s-part %s" % (stream, escape(pieces[-1])))
    return lines


def run(argv, env, cwd):
    """Runs argv with separate pipes; its records in the order the pieces came."""
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env, cwd=cwd)
    streams = {p.stdout.fileno(): "out", p.stderr.fileno(): "err"}
    out = []
    last = time.monotonic()
    while streams:
        ready, _, _ = select.select(list(streams), [], [])
        now = time.monotonic()
        if (now - last) * 1000 >= PAUSE_MS:
            out.append("pause %d" % round((now - last) * 1000))
        last = now
        # Standard error first: it is unbuffered, and what a tool prints
        # there came no later than the block of standard output beside it.
        for fd in sorted(ready, key=lambda f: streams[f] != "err"):
            data = os.read(fd, 65536)
            if not data:
                del streams[fd]
                continue
            out.extend(records(streams[fd], data))
    code = p.wait()
    out.append("signal %d" % -code if code < 0 else "exit %d" % code)
    return out


def record(name, build):
    about, setup, argv, preload = CASES[name]
    work = tempfile.mkdtemp(prefix="dz-record-")
    try:
        env = dict(os.environ, LANG="C", LC_ALL="C", DORizuverSimulation=os.path.join(work, "world"))
        drivesim = os.path.join(build, "bin", "drivesim")
        subprocess.run([drivesim, "init", "--timescale", "0"], env=env, check=True, stdout=subprocess.DEVNULL)
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "docs"))
        with open(os.path.join(tree, "docs", "readme.txt"), "w") as f:
            f.write("a file on the disc\n")
        with open(os.path.join(tree, "data.bin"), "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        iso = os.path.join(work, "disc.iso")
        subprocess.run(["mkisofs", "-quiet", "-R", "-o", iso, tree], check=True)
        words = {"iso": iso, "out": os.path.join(work, "image.iso"), "missing": os.path.join(work, "missing")}
        for command in setup:
            subprocess.run([drivesim] + command.format(**words).split(), env=env, check=True,
                           stdout=subprocess.DEVNULL)
        argv = [a.format(**words) for a in argv]
        if preload:
            env["LD_PRELOAD"] = os.path.join(build, "lib", "libdzdriveemul.so")
        lines = run(argv, env, tree)
        shown = " ".join(a.replace(work, "WORK") for a in argv)
        with open(os.path.join(HERE, name + ".txt"), "w") as f:
            f.write("# %s\n" % about)
            f.write("# world: %s\n" % ("; ".join(setup) or "the default, every drive empty").replace("{iso}", "IMAGE"))
            f.write("# run: %s\n" % shown)
            f.write("# recorded by tests/transcripts/record.py\n")
            for line in lines:
                f.write(line.replace(work, "WORK") + "\n")
        print("%-28s %s" % (name, lines[-1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    for name in sys.argv[2:] or sorted(CASES):
        record(name, build)


if __name__ == "__main__":
    main()

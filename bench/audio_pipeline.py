#!/usr/bin/env python3
"""Audio upload pipeline benchmark.

Uploads a large MP3 and a large WAV through putTrack to a real server and
compares the time with the decoder run directly on the same file (reading
the file, writing its samples to a file on the same disk). The server's time
runs from the putTrack line to the reply of closeSession, which finishes the
conversion. Each measurement is repeated and the best run counts.

    bench/audio_pipeline.py [--bin build/bin] [--mb 50] [--runs 3]

The fixtures are made once with sox and lame and kept in --cache.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# Account "bench" with the password "secret" (crypt, salt "Bd").
ACCOUNT = "bench:Bd7yuoW2d3w:\n"

DECODERS = {
    "wav": ["sox", "-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e", "signed-integer", "-c", "2", "-"],
    "mp3": ["mpg123", "-q", "-r", "44100", "-s", "--stereo", "-"],
}


def make_fixtures(cache, mb):
    os.makedirs(cache, exist_ok=True)
    wav = os.path.join(cache, "bench-%d.wav" % mb)
    mp3 = os.path.join(cache, "bench-%d.mp3" % mb)
    if not os.path.exists(wav):
        seconds = mb * 1024 * 1024 // 176400
        subprocess.run(["sox", "-n", "-b", "16", "-r", "44100", "-c", "2", wav, "synth", str(seconds),
                        "pinknoise", "vol", "0.3"], check=True, stderr=subprocess.DEVNULL)
    if not os.path.exists(mp3):
        # 320 kbit/s: 40000 bytes a second of audio.
        seconds = mb * 1024 * 1024 // 40000
        source = os.path.join(cache, "mp3-source.wav")
        subprocess.run(["sox", "-n", "-b", "16", "-r", "44100", "-c", "2", source, "synth", str(seconds),
                        "pinknoise", "vol", "0.3"], check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["lame", "--quiet", "-b", "320", "--cbr", source, mp3], check=True)
        os.unlink(source)
    return {"wav": wav, "mp3": mp3}


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Instance:
    def __init__(self, bindir):
        self.dir = tempfile.mkdtemp(prefix="dz-bench-")
        for d in ("etc", "spool", "log", "http", "export", "projects", "sim"):
            os.makedirs(os.path.join(self.dir, d))
        self.port = free_port()
        with open(os.path.join(self.dir, "etc", "accounts"), "w") as f:
            f.write(ACCOUNT)
        lines = ["portNo=%d" % self.port, "simulation=on", "MP3decoding=on", "logLevel=1",
                 "maxMBytesPerSession=4000", "maxMBytesInSpoolDir=8000"]
        for key in ("spool", "log", "http", "export", "projects"):
            lines.append("%sDir=%s" % (key, os.path.join(self.dir, key)))
        config = os.path.join(self.dir, "etc", "config")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        env = dict(os.environ, DORizuverConfigDir=os.path.join(self.dir, "etc"),
                   pidFile=os.path.join(self.dir, "pid"), BINDIR=bindir,
                   DORizuverSimulation=os.path.join(self.dir, "sim"))
        out = open(os.path.join(self.dir, "server.out"), "w")
        self.proc = subprocess.Popen([os.path.join(bindir, "DORizuver"), "--fg", "--stdout",
                                      "--config=" + config], env=env, stdout=out, stderr=out,
                                     stdin=subprocess.DEVNULL)
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("server did not start; see " + self.dir)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.file = self.sock.makefile("rb")
        self.sock.sendall(b"TAVP\n")
        self.final()

    def final(self):
        while True:
            line = self.file.readline().decode("latin-1").rstrip("\n")
            if not line:
                raise SystemExit("connection closed")
            if line.startswith("OK") or line.startswith("ERR"):
                return line

    def command(self, line, data=b""):
        self.sock.sendall(line.encode() + b"\n" + data)
        return self.final()


def expect(reply, wanted):
    if reply != wanted:
        raise SystemExit("unexpected reply %r (wanted %r)" % (reply, wanted))


def time_direct(kind, path, workdir):
    out = os.path.join(workdir, "direct.raw")
    start = time.monotonic()
    with open(path, "rb") as src, open(out, "wb") as dst:
        subprocess.run(DECODERS[kind], stdin=src, stdout=dst, stderr=subprocess.DEVNULL, check=True)
    elapsed = time.monotonic() - start
    size = os.path.getsize(out)
    os.unlink(out)
    return elapsed, size


def time_server(instance, kind, path, run):
    data = open(path, "rb").read()
    client = Client(instance.port)
    expect(client.command("setProtocol 4"), "OK ")
    expect(client.command("login bench secret"), "OK LOGIN completed")
    name = "%s%d" % (kind, run)
    expect(client.command("newSession " + name), "OK ")
    start = time.monotonic()
    expect(client.command("putTrack %s %d" % (kind, len(data)), data), "OK track stored")
    expect(client.command("closeSession"), "OK ")
    elapsed = time.monotonic() - start
    track = os.path.join(instance.dir, "spool", "bench-" + name, "track001.wav")
    size = os.path.getsize(track) - 44
    os.unlink(track)
    client.sock.close()
    return elapsed, size


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--mb", type=int, default=50)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "dz-bench-audio"))
    args = parser.parse_args()

    fixtures = make_fixtures(args.cache, args.mb)
    instance = Instance(os.path.abspath(args.bin))
    worst = 0.0
    try:
        for kind in ("mp3", "wav"):
            path = fixtures[kind]
            direct = min(time_direct(kind, path, os.path.join(instance.dir, "spool")) for _ in range(args.runs))
            served = min(time_server(instance, kind, path, r) for r in range(args.runs))
            if direct[1] != served[1]:
                raise SystemExit("%s: %d samples bytes directly, %d through the server" % (kind, direct[1], served[1]))
            overhead = (served[0] / direct[0] - 1.0) * 100.0
            worst = max(worst, overhead)
            print("%s  %5.1f MB  decoder alone %6.2f s  through putTrack %6.2f s  overhead %+5.1f%%"
                  % (kind, os.path.getsize(path) / 1048576.0, direct[0], served[0], overhead))
    finally:
        instance.stop()
    print("goal: at most +10%%: %s" % ("met" if worst <= 10.0 else "NOT met"))
    return 0 if worst <= 10.0 else 1


if __name__ == "__main__":
    sys.exit(main())

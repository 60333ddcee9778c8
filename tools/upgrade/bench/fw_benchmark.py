#!/usr/bin/env python3
"""Firmware transfer benchmark: sesfwup beside the sg3_utils peers.

Each case downloads one test image to the virtual enclosure, then activates
it with the peer's own activation (sg_write_buffer --mode=activate_mc), both
runs under venc-run with one --state file. The table gives the transfer
commands the enclosure saw (those past the tool's initialisation), the
tool's host CPU (user+sys) and peak RSS, each the median of the runs, and
whether the image the enclosure committed hashes as the file does.

Nothing here is timed against a limit: the exit status is 1 only when a
committed image differs from its file or a tool fails.

usage: fw_benchmark.py --venc-run PATH --sesfwup PATH [--runs N] [--workdir DIR]
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

SIZES = (5001, 512000, 4 << 20)
HEADER_LEN = 16
KIND_UVT = 3
REVISION = "B100"


def make_test_image(kind, revision, n, seed=1):
    """The virtual enclosure's test image: "VFWI", kind, 3 zero bytes, the
    4-character revision, the payload length (big-endian), then n payload
    bytes of the 32-bit xorshift (13, 17, 5) from seed."""
    header = b"VFWI" + bytes([kind, 0, 0, 0]) + revision.encode("ascii")[:4].ljust(4, b" ")
    header += struct.pack(">I", n)
    payload = bytearray(n)
    x = seed or 1
    m = 0xFFFFFFFF
    for i in range(n):
        x ^= (x << 13) & m
        x ^= x >> 17
        x ^= (x << 5) & m
        payload[i] = x & 0xFF
    return header + bytes(payload)


def cases(sesfwup, img):
    """(name, transfer argv) pairs, in the order of the table."""
    return [
        ("sesfwup -m", [sesfwup, "-d", "/dev/sg0", "-f", img, "-m"]),
        ("sg_ses_microcode", ["sg_ses_microcode", "-m", "dmc_offs_defer", "-b", "2048",
                              "-I", img, "/dev/sg0"]),
        ("sesfwup -w", [sesfwup, "-d", "/dev/sg0", "-f", img, "-w"]),
        ("sg_write_buffer", ["sg_write_buffer", "--mode=dmc_offs_defer", "--bpw=2048",
                             "--in=" + img, "/dev/sg0"]),
    ]


ACTIVATE = ["sg_write_buffer", "--mode=activate_mc", "/dev/sg0"]


def is_transfer(entry):
    """A download command: SEND DIAGNOSTIC of page 0Eh or 04h (String Out),
    or WRITE BUFFER mode 0Eh/05h/07h."""
    cdb = bytes.fromhex(entry["cdb"])
    if not cdb:
        return False
    if cdb[0] == 0x1D:
        data = bytes.fromhex(entry.get("data_out", ""))
        return bool(data) and data[0] in (0x0E, 0x04)
    if cdb[0] == 0x3B:
        return len(cdb) > 1 and (cdb[1] & 0x1F) in (0x05, 0x07, 0x0E)
    return False


def read_log(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def count_commands(log):
    """(transfer commands, commands before the first transfer, commands after
    it that are not transfers)."""
    first = next((i for i, e in enumerate(log) if is_transfer(e)), len(log))
    transfer = sum(1 for e in log if is_transfer(e))
    return transfer, first, len(log) - first - transfer


def committed_sha(state_path, kind):
    """SHA-256 of the image the enclosure committed: the partition of its
    kind that is not running holds the latest download."""
    with open(state_path) as f:
        state = json.load(f)
    firmware = state.get("firmware", state)
    k = firmware["kinds"][kind]
    return k["partitions"][1 - k["running"]]["sha256"].lower()


def run(venc_run, state, log, argv, timefile):
    cmd = [venc_run, "--state", state, "--log", log, "--",
           "/usr/bin/time", "-f", "%U %S %M", "-o", timefile] + argv
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return p


def parse_time(timefile):
    with open(timefile) as f:
        line = f.read().strip().splitlines()[-1]
    user, sys_, rss = line.split()
    return float(user) + float(sys_), int(rss)


def main():
    ap = argparse.ArgumentParser(description="sesfwup beside sg3_utils on the virtual enclosure")
    ap.add_argument("--venc-run", required=True)
    ap.add_argument("--sesfwup", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--workdir")
    args = ap.parse_args()

    work = args.workdir or tempfile.mkdtemp(prefix="fw_benchmark.")
    os.makedirs(work, exist_ok=True)
    failed = []
    rows = []
    for size in SIZES:
        img = os.path.join(work, "uvt-%d.bin" % size)
        with open(img, "wb") as f:
            f.write(make_test_image(KIND_UVT, REVISION, size - HEADER_LEN))
        with open(img, "rb") as f:
            file_sha = hashlib.sha256(f.read()).hexdigest()
        for name, argv in cases(os.path.abspath(args.sesfwup), img):
            cpu, rss, counts, shas = [], [], None, set()
            for i in range(args.runs):
                tag = "%s-%d-%d" % (name.replace(" ", "_"), size, i)
                state = os.path.join(work, tag + ".state.json")
                log = os.path.join(work, tag + ".log.jsonl")
                alog = os.path.join(work, tag + ".act.jsonl")
                timefile = os.path.join(work, tag + ".time")
                for p in (state, log, alog):
                    if os.path.exists(p):
                        os.remove(p)
                p = run(args.venc_run, state, log, argv, timefile)
                if p.returncode != 0:
                    failed.append("%s, %d B: exit %d: %s" % (name, size, p.returncode,
                                                             p.stderr.strip()[-400:]))
                    break
                c, u = parse_time(timefile)
                cpu.append(c)
                rss.append(u)
                counts = count_commands(read_log(log))
                sha = committed_sha(state, KIND_UVT)
                shas.add(sha)
                a = run(args.venc_run, state, alog, ACTIVATE, timefile + ".act")
                if a.returncode != 0:
                    failed.append("%s, %d B: activation exit %d: %s" % (
                        name, size, a.returncode, a.stderr.strip()[-400:]))
                    break
                acts = len(read_log(alog))
            if not cpu:
                rows.append((name, size, "-", "-", "-", "-", "-", "-", "FAILED", "-"))
                continue
            equal = shas == {file_sha}
            if not equal:
                failed.append("%s, %d B: committed %s, file %s" % (
                    name, size, ",".join(sorted(shas)), file_sha))
            rows.append((name, size, counts[0], counts[1], counts[2], acts,
                         "%.3f" % statistics.median(cpu), statistics.median(rss),
                         sorted(shas)[0], "yes" if equal else "NO"))
    head = ("tool", "image B", "transfer", "init", "other", "activate", "cpu s", "rss KiB",
            "committed SHA-256", "= file")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    print("  ".join(str(h).ljust(w) for h, w in zip(head, widths)))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(str(v).ljust(w) for v, w in zip(r, widths)))
    print("\ntransfer: download commands (SEND DIAGNOSTIC 0Eh/04h, WRITE BUFFER 0Eh/05h/07h);"
          " init: commands before the first;\nother: the rest of the transfer run (status reads);"
          " activate: commands of the activation run;\ncpu (user+sys) and rss (peak):"
          " the transfer tool alone, median of %d runs" % args.runs)
    for f in failed:
        print("FAIL: " + f, file=sys.stderr)
    if args.workdir or failed:
        print("images, logs and states kept in " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

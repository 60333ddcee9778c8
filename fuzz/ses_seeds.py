#!/usr/bin/env python3
"""Writes the seed inputs of the SES page fuzzers from the captured pages.

usage: ses_seeds.py CAPTURES_DIR OUT_DIR

Configuration-bound targets take [2-byte big-endian length of page 01h]
[page 01h][the page to walk]; the others take the page alone.
"""
import os
import sys


def read_hex(path):
    with open(path) as f:
        return bytes(int(t, 16) for t in f.read().split())


def main():
    captures, out = sys.argv[1], sys.argv[2]
    seeds = {n: {} for n in ("ses_supported", "ses_config", "ses_status", "ses_desc", "ses_vpd", "aes")}
    for root, _dirs, files in os.walk(captures):
        pages = {f[5:7]: os.path.join(root, f) for f in files
                 if f.startswith("page-") and f.endswith(".hex")}
        tag = os.path.relpath(root, captures).replace(os.sep, "_")
        for name, path in ((f, os.path.join(root, f)) for f in files if f.endswith("page-01.hex")):
            seeds["ses_config"][tag + "_" + name[:-4]] = read_hex(path)
        if "00" in pages:
            seeds["ses_supported"][tag] = read_hex(pages["00"])
        if "80" in pages:
            seeds["ses_vpd"][tag] = read_hex(pages["80"])
        if "01" not in pages:
            continue
        cfg = read_hex(pages["01"])
        head = len(cfg).to_bytes(2, "big") + cfg
        for code, target in (("02", "ses_status"), ("05", "ses_status"), ("07", "ses_desc"), ("0a", "aes")):
            if code in pages:
                seeds[target][tag + "_" + code] = head + read_hex(pages[code])
    if not seeds["ses_config"]:
        sys.exit(f"ses_seeds.py: no page-01.hex under {captures}")
    serial = b"K6630573059680A1"
    seeds["ses_vpd"]["unit_serial"] = bytes([0, 0x80, 0, len(serial)]) + serial
    for target, items in seeds.items():
        d = os.path.join(out, "fuzz_" + target)
        os.makedirs(d, exist_ok=True)
        for name, data in items.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

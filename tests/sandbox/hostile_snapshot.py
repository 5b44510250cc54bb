#!/usr/bin/python3
"""Each hostile picture, as the only picture of an off-screen run, is
refused with its reason, and no process of the run (the saver or its
decoding child) grows past 600 MB: /usr/bin/time's figure is the largest
single one of them.

  hostile_snapshot.py --exe rainpond --fixtures DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

LIMIT_KB = 600 * 1000

# file, the reason the skip line gives
CASES = [
    ("heif_overlay_huge.heic", "its overlay is 32000x32000, larger than the 64x64 picture"),
    ("heif_iden_grid.heic", "its grid is 28000x28000, larger than the 64x64 picture"),
    ("heif_grid_thumb.heic", "its grid is 28000x28000, larger than the 512x512 picture"),
    ("heif_overlay_thumb.heic", "its overlay is 28000x28000, larger than the 512x512 picture"),
    ("heif_hevc_over_ispe.heic", "needs more than 256 MiB"),
    ("heif_av1_over_ispe.avif", "needs more than 256 MiB"),
    ("heic_grid_oversized.heic", "its grid is 28009x28005"),
    ("jpeg_truncated.jpg", "truncated"),
    ("jpeg_header_30000.jpg", "30000 x 30000 pixels; more than 67108864 pixels are refused"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--fixtures", required=True)
    # A sanitizer build: a child over its limit may end as a crash.
    ap.add_argument("--over-limit-may-crash", action="store_true")
    args = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "config"))
        for name, reason in CASES:
            pics = os.path.join(tmp, name + ".d")
            os.mkdir(pics)
            shutil.copy(os.path.join(args.fixtures, name), pics)
            out = os.path.join(tmp, "out.png")
            run = subprocess.run(
                ["/usr/bin/time", "-f", "maxrss %M", args.exe, "--snapshot", out, "--size",
                 "320x240", "--pictures", pics],
                env=env, capture_output=True, text=True, timeout=120)
            rss = int(re.findall(r"maxrss (\d+)", run.stderr)[-1])
            line = "rainpond: %s: skipped: " % os.path.join(pics, name)
            said = [l for l in run.stderr.splitlines() if l.startswith(line)]
            problems = []
            if run.returncode != 0:
                problems.append("exit code %d" % run.returncode)
            reasons = [reason]
            if args.over_limit_may_crash and reason.startswith("needs more than"):
                reasons.append("the decoder crashed")
            if len(said) != 1 or not any(r in said[0] for r in reasons):
                problems.append("no skip line with '%s'" % reason)
            if rss > LIMIT_KB:
                problems.append("a process took %d kB" % rss)
            print("%-28s %7d kB  %s" % (name, rss, said[0][len(line):] if said else "-"))
            if problems:
                failed += 1
                print("  FAILED: " + "; ".join(problems))
                print("  stderr: " + run.stderr.strip().replace("\n", "\n          "))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

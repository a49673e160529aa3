#!/usr/bin/env python3
"""Archive extraction against `bsdtar -xf` on the same archive, in one run.

Builds the game library in release mode (build-bench-extract/), generates a deflate ZIP archive of a
few thousand files and about 500 MB (a mix of compressible and incompressible content, in nested
folders), then extracts it with `extract_zip` and with `bsdtar -xf` into fresh folders, alternating
the two. Prints the median wall times, their ratio (extract_zip / bsdtar; 1.0 or below means as fast)
and each tool's peak memory, which for extract_zip should stay flat however large the entries are.

Usage: bench/extract/run.py [--repeat N] [--data DIR]
Needs bsdtar (Debian package libarchive-tools) and /usr/bin/time. Generated data lives under
build-bench-extract/ (ignored by git) unless --data names another folder; it is kept between runs.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(REPO, "build-bench-extract")
DRIVER = os.path.join(BUILD, "extract_bench")
MiB = 1024 * 1024
LAYOUT_VERSION = "1"


def build():
    subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DORLEK_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD, "orlek_core", "orlek_platform"], check=True, stdout=subprocess.DEVNULL)
    # Only the extraction's own sources of the game library, so that the driver does not wait on the rest.
    sources = [os.path.join(REPO, "src/game", name) for name in ("extract.cpp", "zip_reader.cpp", "entry_file.cpp")]
    subprocess.run(["g++", "-std=c++23", "-O2", "-DNDEBUG", "-I" + os.path.join(REPO, "src"),
                    "-I" + os.path.join(BUILD, "generated"), os.path.join(REPO, "bench/extract/extract_bench.cpp"),
                    *sources, os.path.join(BUILD, "liborlek_platform.a"), os.path.join(BUILD, "liborlek_core.a"),
                    "-larchive", "-lcurl", "-lcrypto", "-pthread", "-o", DRIVER], check=True)


def layout(rng):
    """(relative path, size, compressible) of ~3000 files, ~500 MB in all."""
    files = [(f"models/big{i}.img", 40 * MiB, i % 2 == 0) for i in range(6)]
    for i in range(3000):
        folder = f"data/d{i % 50:02d}/s{i % 7}"
        files.append((f"{folder}/f{i}.dat", rng.randint(4 * 1024, 180 * 1024), i % 3 != 0))
    return files


def content(rng, size, compressible):
    if not compressible:
        return rng.randbytes(size)
    words = [rng.randbytes(rng.randint(3, 12)).hex().encode() for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(64)) + b"\n"
    return bytes(out[:size])


def generate(archive):
    stamp = archive + ".layout"
    if os.path.exists(archive) and os.path.exists(stamp) and open(stamp).read() == LAYOUT_VERSION:
        return
    rng = random.Random(1105)
    total = 0
    with zipfile.ZipFile(archive + ".part", "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as zip_file:
        for path, size, compressible in layout(rng):
            zip_file.writestr(path, content(rng, size, compressible))
            total += size
    os.replace(archive + ".part", archive)
    with open(stamp, "w") as out:
        out.write(LAYOUT_VERSION)
    print(f"generated {archive}: {total / MiB:.0f} MiB in files, {os.path.getsize(archive) / MiB:.0f} MiB archive")


def measure(command, output):
    """(seconds, peak KiB) of one run into a fresh output folder."""
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    times = output + ".time"
    subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", times] + command, check=True, stdout=subprocess.DEVNULL)
    seconds, kib = open(times).read().split()[-2:]
    return float(seconds), int(kib)


def tree_summary(folder):
    files = 0
    size = 0
    for root, _, names in os.walk(folder):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(root, name))
    return files, size


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(BUILD, "data"))
    options = parser.parse_args()
    for tool in ("bsdtar", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"needs {tool} (bsdtar: apt-get install libarchive-tools; time: apt-get install time)")

    build()
    os.makedirs(options.data, exist_ok=True)
    archive = os.path.join(options.data, "game.zip")
    generate(archive)
    ours_out = os.path.join(options.data, "out-extract-zip")
    theirs_out = os.path.join(options.data, "out-bsdtar")

    ours, theirs = [], []
    for _ in range(options.repeat):
        ours.append(measure([DRIVER, archive, ours_out], ours_out))
        theirs.append(measure(["bsdtar", "-xf", archive, "-C", theirs_out], theirs_out))
    if tree_summary(ours_out) != tree_summary(theirs_out):
        sys.exit(f"the two trees differ: {tree_summary(ours_out)} != {tree_summary(theirs_out)}")

    ours_s = statistics.median(s for s, _ in ours)
    theirs_s = statistics.median(s for s, _ in theirs)
    files, size = tree_summary(ours_out)
    print(f"archive: {files} files, {size / MiB:.0f} MiB extracted")
    print(f"extract_zip:  {ours_s:.2f} s median, peak {max(k for _, k in ours)} KiB")
    print(f"bsdtar -xf:   {theirs_s:.2f} s median, peak {max(k for _, k in theirs)} KiB")
    print(f"wall-time ratio (extract_zip / bsdtar): {ours_s / max(theirs_s, 0.001):.2f}")


if __name__ == "__main__":
    main()

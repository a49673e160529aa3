#!/usr/bin/env python3
"""Game-file verification against `xargs -P8 openssl dgst -sha256` on the same files, in one run.

Builds the game library in release mode (build-bench-verify/), generates a game folder of about two
thousand files and 1.5 GB (most of them with hashed extensions) and a second folder of a few large
files, then times `smart_verify_game_integrity` and the reference tool over the hashed files of each,
with a warm page cache and with a cold-ish one (the files' pages dropped with posix_fadvise first).
Prints the throughput ratio (reference time / verification time; the aim is at least 0.9) and the
verification's peak memory, which should not grow with the size of the files.

Usage: bench/verify/run.py [--repeat N] [--data DIR]
Generated data lives under build-bench-verify/ (ignored by git) unless --data names another folder.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(REPO, "build-bench-verify")
DRIVER = os.path.join(BUILD, "verify_bench")
HASHED = ["exe", "asi", "sf", "cs", "lua", "luac"]
MiB = 1024 * 1024


def build():
    subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DORLEK_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD, "orlek_game"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["g++", "-std=c++23", "-O2", "-I" + os.path.join(REPO, "src"),
                    "-I" + os.path.join(BUILD, "generated"), os.path.join(REPO, "bench/verify/verify_bench.cpp"),
                    os.path.join(BUILD, "liborlek_game.a"), os.path.join(BUILD, "liborlek_platform.a"),
                    os.path.join(BUILD, "liborlek_core.a"), "-larchive", "-lcurl", "-lcrypto", "-pthread",
                    "-o", DRIVER], check=True)


def main_layout(rng):
    """(relative path, size) of the main folder: ~2000 files, ~1.5 GB, mostly hashed kinds."""
    files = []
    for i in range(10):
        files.append((f"bin/big{i}.{'exe' if i % 2 else 'asi'}", 55 * MiB))
    for i in range(1890):
        files.append((f"scripts/s{i % 40:02d}/f{i}.{HASHED[1 + i % 5]}", rng.randint(1024, MiB)))
    for i in range(100):
        files.append((f"models/m{i % 10}/f{i}.{'dff' if i % 2 else 'txd'}", rng.randint(64 * 1024, MiB)))
    return files


def large_layout(rng):
    return [(f"plugins/large{i}.asi", 128 * MiB) for i in range(8)]


def generate(folder, layout, seed):
    """Writes the folder (unless a previous run left the same one) and answers its expected list."""
    list_path = folder + ".expected.json"
    marker = folder + ".layout"
    rng = random.Random(seed)
    files = layout(rng)
    signature = json.dumps(files)
    if os.path.exists(list_path) and os.path.exists(marker) and open(marker).read() == signature:
        return list_path
    shutil.rmtree(folder, ignore_errors=True)
    expected = []
    for path, size in files:
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        digest = hashlib.sha256()
        with open(target, "wb") as out:
            left = size
            while left:
                block = os.urandom(min(left, 4 * MiB))
                digest.update(block)
                out.write(block)
                left -= len(block)
        expected.append({"path": path, "hash": digest.hexdigest(), "size": size, "critical": None})
    with open(list_path, "w") as out:
        json.dump(expected, out)
    with open(marker, "w") as out:
        out.write(signature)
    return list_path


def hashed_files(folder):
    out = []
    for root, _, names in os.walk(folder):
        for name in names:
            if "." in name[1:] and name.rsplit(".", 1)[1].lower() in HASHED:
                out.append(os.path.join(root, name))
    return out


def drop_page_cache(folder):
    os.sync()
    for root, _, names in os.walk(folder):
        for name in names:
            fd = os.open(os.path.join(root, name), os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def warm_page_cache(folder):
    for path in hashed_files(folder):
        with open(path, "rb") as f:
            while f.read(8 * MiB):
                pass


def run_verify(folder, list_path):
    """(seconds, peak resident kB) of one verification."""
    for leftover in ("integrity-cache.json", "integrity-cache.json.bak", "integrity-cache.json.tmp"):
        try:
            os.remove(os.path.join(folder, leftover))
        except FileNotFoundError:
            pass
    done = subprocess.run(["/usr/bin/time", "-f", "peak_kb=%M", DRIVER, folder, list_path],
                          check=True, capture_output=True, text=True)
    report = json.loads(done.stdout.strip().splitlines()[-1])
    if not report["is_valid"]:
        sys.exit(f"verification of {folder} was not clean: {report}")
    peak = int(done.stderr.strip().splitlines()[-1].split("=")[1])
    return report["seconds"], peak


def run_reference(folder):
    # Enough invocations to keep eight busy to the end, few enough that start-up costs little.
    per_call = max(1, min(16, len(hashed_files(folder)) // 64))
    started = time.perf_counter()
    patterns = " -o ".join(f"-iname '*.{ext}'" for ext in HASHED)
    subprocess.run(f"find '{folder}' -type f \\( {patterns} \\) -print0 | xargs -0 -P8 -n {per_call} "
                   "openssl dgst -sha256 > /dev/null", shell=True, check=True)
    return time.perf_counter() - started


def measure(name, folder, list_path, repeat):
    hashed_bytes = sum(os.path.getsize(p) for p in hashed_files(folder))
    rows = []
    for mode in ("warm", "cold-ish"):
        verify_times, reference_times, peaks = [], [], []
        for _ in range(repeat):
            # Alternate the order so that neither tool always inherits the other's cache state.
            for tool in ("verify", "reference") if len(verify_times) % 2 == 0 else ("reference", "verify"):
                if mode == "warm":
                    warm_page_cache(folder)
                else:
                    drop_page_cache(folder)
                if tool == "verify":
                    seconds, peak = run_verify(folder, list_path)
                    verify_times.append(seconds)
                    peaks.append(peak)
                else:
                    reference_times.append(run_reference(folder))
        verify = statistics.median(verify_times)
        reference = statistics.median(reference_times)
        rows.append((name, mode, hashed_bytes, verify, reference, max(peaks)))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(BUILD, "data"))
    args = parser.parse_args()

    build()
    os.makedirs(args.data, exist_ok=True)
    sets = [("main", os.path.join(args.data, "main"), main_layout, 1),
            ("large files", os.path.join(args.data, "large"), large_layout, 2)]
    rows = []
    for name, folder, layout, seed in sets:
        print(f"preparing {name} ...", flush=True)
        list_path = generate(folder, layout, seed)
        rows += measure(name, folder, list_path, args.repeat)

    print()
    print(f"{'set':<12} {'cache':<9} {'hashed':>9} {'verify':>9} {'openssl':>9} {'verify':>10} {'ratio':>6} {'peak':>8}")
    print(f"{'':<12} {'':<9} {'GB':>9} {'s':>9} {'s':>9} {'MB/s':>10} {'':>6} {'MB':>8}")
    for name, mode, hashed_bytes, verify, reference, peak in rows:
        print(f"{name:<12} {mode:<9} {hashed_bytes / 1e9:>9.2f} {verify:>9.3f} {reference:>9.3f} "
              f"{hashed_bytes / MiB / verify:>10.0f} {reference / verify:>6.2f} {peak / 1024:>8.1f}")
    print("\nratio = openssl time / verification time (aim: at least 0.9); peak = verification's peak resident memory")


if __name__ == "__main__":
    main()

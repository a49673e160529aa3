#!/usr/bin/env python3
"""Game-file download against `curl --parallel --parallel-max 3`, from one loopback nginx, same files.

Generates the served files under a temporary folder, starts nginx on 127.0.0.1 (a generated
configuration, sendfile on), and in interleaved rounds fetches each layout with download_game_files
(bench/download/download_bench, which also hashes and checks every byte) and with curl, three
transfers at a time, each into a folder emptied and synced outside the timing, each timed as a whole process with its peak memory.

Layouts: one 512 MiB file; one 120 KB file; 2,000 small files; 512 MiB + 300 small files; 200 files
of 1 GiB in all; 1,000 small files. Prints medians and the ratio ours / curl per layout, and the CPU
seconds of both beside the allowance for hashing: SHA-256 alone over the same bytes (OpenSSL's, through
hashlib, over the files already in memory). Goals, printed met or not: wall time ours / curl at most
0.9 for one 512 MiB file and for 512 MiB + 300 small files, 1.05 for 1,000 small files, 0.6 for
200 files of 1 GiB; CPU seconds at most 1.3 times curl's plus the SHA-256 allowance, in every layout.
nginx and the files are gone at the end.

Usage: bench/download/run.py [--rounds N] [--layouts a,b] [--drivers DIR]
"""

import hashlib
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

MiB = common.MiB


def small_sizes(rng, count):
    return [rng.randint(8 * 1024, 60 * 1024) for _ in range(count)]


LAYOUTS = {
    "one 512 MiB file": lambda rng: [512 * MiB],
    "one 120 KB file": lambda rng: [120_000],
    "2,000 small files": lambda rng: small_sizes(rng, 2000),
    "512 MiB + 300 small files": lambda rng: [512 * MiB] + small_sizes(rng, 300),
    "200 files, 1 GiB": lambda rng: [1024 * MiB // 200] * 200,
    "1,000 small files": lambda rng: small_sizes(rng, 1000),
}

# The most ours / curl may take in wall time, per layout; layouts without one are shown only.
WALL_GOALS = {
    "one 512 MiB file": 0.9,
    "512 MiB + 300 small files": 0.9,
    "1,000 small files": 1.05,
    "200 files, 1 GiB": 0.6,
}
# CPU seconds: at most this many times curl's, plus what SHA-256 alone costs over the same bytes.
CPU_FACTOR = 1.3

NGINX_CONF = """\
worker_processes 2;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 256; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path {work}/tmp-body;
  proxy_temp_path {work}/tmp-proxy;
  fastcgi_temp_path {work}/tmp-fastcgi;
  uwsgi_temp_path {work}/tmp-uwsgi;
  scgi_temp_path {work}/tmp-scgi;
  server {{
    listen 127.0.0.1:{port};
    root {work}/served;
  }}
}}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def generate(served, key, sizes, seed):
    """Writes the layout's files under served/key/ and answers its IntegrityFile list."""
    rng = random.Random(seed)
    folder = os.path.join(served, key)
    os.makedirs(folder)
    files = []
    for index, size in enumerate(sizes):
        name = f"f{index:05d}.bin"
        digest = hashlib.sha256()
        with open(os.path.join(folder, name), "wb") as out:
            for start in range(0, size, 4 * MiB):
                block = rng.randbytes(min(4 * MiB, size - start))
                digest.update(block)
                out.write(block)
        files.append({"path": name, "hash": digest.hexdigest(), "size": size, "critical": None})
    return files


def sha256_cpu_seconds(folder, files, repeats=3):
    """CPU seconds of SHA-256 alone over a layout's files, each read into memory before it is hashed
    so that only the digest is counted (with its start and end per file); the median of `repeats`."""
    buffer = bytearray(8 * MiB)
    view = memoryview(buffer)
    spent_per_repeat = []
    for _ in range(repeats):
        spent = 0.0
        for entry in files:
            with open(os.path.join(folder, entry["path"]), "rb", buffering=0) as source:
                got = source.readinto(buffer)
                started = time.thread_time()
                digest = hashlib.sha256()
                while got:
                    digest.update(view[:got])
                    spent += time.thread_time() - started
                    got = source.readinto(buffer)
                    started = time.thread_time()
                digest.hexdigest()
                spent += time.thread_time() - started
        spent_per_repeat.append(spent)
    return statistics.median(spent_per_repeat)


def verdict(met):
    return "met" if met else "NOT met"


def print_cpu_and_goals(results, allowances, rounds):
    with_before = any("before" in runs for runs in results.values())
    before_head = f" {'before':>7}" if with_before else ""
    print(f"\n{'layout':<28} {'CPU s ours':>10}{before_head} {'curl':>7} {'SHA-256':>8} {'limit':>7} {'ours/limit':>10}"
          f" {'switches ours':>13} {'curl':>6}  CPU <= {CPU_FACTOR}x curl + SHA-256")
    cpu_met = {}
    for name, runs in results.items():
        ours = common.median_cpu_seconds(runs["ours"])
        curl = common.median_cpu_seconds(runs["curl"])
        limit = CPU_FACTOR * curl + allowances[name]
        cpu_met[name] = ours <= limit
        before = f" {common.median_cpu_seconds(runs['before']):>7.3f}" if with_before else ""
        print(f"{name:<28} {ours:>10.3f}{before} {curl:>7.3f} {allowances[name]:>8.3f} {limit:>7.3f}"
              f" {ours / limit:>10.2f} {statistics.median(run.switches for run in runs['ours']):>13.0f}"
              f" {statistics.median(run.switches for run in runs['curl']):>6.0f}  {verdict(cpu_met[name])}")

    counted = "" if rounds >= common.MIN_ROUNDS else f" (only {rounds} rounds: indicative, not counted)"
    print(f"\ngoals{counted}:")
    for name, runs in results.items():
        if name in WALL_GOALS:
            ratio = common.median_seconds(runs["ours"]) / common.median_seconds(runs["curl"])
            print(f"  {name}: wall ours/curl {ratio:.2f} <= {WALL_GOALS[name]}: "
                  f"{verdict(ratio <= WALL_GOALS[name])}")
        print(f"  {name}: CPU <= {CPU_FACTOR}x curl + SHA-256: {verdict(cpu_met[name])}")


def main():
    options = common.arguments(__doc__, lambda p: p.add_argument(
        "--layouts", help=f"comma-separated numbers (1-{len(LAYOUTS)}) of the layouts to run; all by default"))
    common.require("nginx", "curl")
    bench = common.drivers(options, ["download_bench"])
    chosen = list(LAYOUTS)
    if options.layouts:
        chosen = [chosen[int(number) - 1] for number in options.layouts.split(",")]
    load = common.start_load()
    table = common.Table(["ours/curl"])

    with common.scratch_folder("download") as work:
        os.chmod(work, 0o755)  # nginx's workers run as another user when started by root
        served = os.path.join(work, "served")
        os.makedirs(served)
        lists = {}
        for seed, name in enumerate(chosen, start=1):
            print(f"generating {name} ...", flush=True)
            key = f"layout{seed}"
            lists[name] = (key, generate(served, key, LAYOUTS[name](random.Random(seed)), seed))

        port = free_port()
        with open(os.path.join(work, "nginx.conf"), "w") as out:
            out.write(NGINX_CONF.format(work=work, port=port))
        server = subprocess.Popen(["nginx", "-e", os.path.join(work, "nginx-error.log"), "-p", work,
                                   "-c", os.path.join(work, "nginx.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            base = f"http://127.0.0.1:{port}"
            for _ in range(100):
                try:
                    urllib.request.urlopen(base + "/", timeout=1)
                except urllib.error.HTTPError:
                    break  # answering (a folder without an index is refused)
                except OSError:
                    time.sleep(0.05)
            results = {}
            allowances = {}
            for name, (key, files) in lists.items():
                list_path = os.path.join(work, key + ".json")
                with open(list_path, "w") as out:
                    json.dump(files, out)
                curl_config = os.path.join(work, key + ".curl")
                with open(curl_config, "w") as out:
                    for entry in files:
                        out.write(f'url = "{base}/{key}/{entry["path"]}"\n'
                                  f'output = "{work}/out-curl/{entry["path"]}"\n')
                ours_out = os.path.join(work, "out-ours")

                def fresh(_tool):
                    common.empty_folders(os.path.join(work, "out-ours"), os.path.join(work, "out-curl"))

                def ours(list_path=list_path, key=key, drivers=bench):
                    return common.timed([os.path.join(drivers, "download_bench"), ours_out, f"{base}/{key}", list_path])

                tools = {
                    "ours": ours,
                    "curl": lambda curl_config=curl_config: common.timed(
                        ["curl", "--silent", "--show-error", "--fail", "--parallel", "--parallel-max", "3",
                         "-K", curl_config]),
                }
                if options.before:
                    tools["before"] = lambda ours=ours: ours(drivers=options.before)
                allowances[name] = sha256_cpu_seconds(os.path.join(served, key), files)
                fresh(None)
                tools["ours"]()  # warm-up of the server's page cache and of both programs
                fresh(None)
                tools["curl"]()
                print(f"timing {name}: {options.rounds} rounds ...", flush=True)
                results[name] = common.interleaved(options.rounds, tools, fresh)
                shutil.rmtree(os.path.join(work, "out-ours"), ignore_errors=True)
                shutil.rmtree(os.path.join(work, "out-curl"), ignore_errors=True)
        finally:
            server.terminate()
            server.wait()

        for name, runs in results.items():
            table.add_against(name, ("download_game_files (ours)", runs["ours"]),
                              [("curl --parallel-max 3", runs["curl"])])
            if options.before:
                table.add(name, "download_game_files before", runs["before"],
                          [common.median_seconds(runs["before"]) / common.median_seconds(runs["curl"])])

    table.print()
    print(f"\nwhole processes, {options.rounds} interleaved rounds; ours hashes and checks every byte, curl does not")
    print_cpu_and_goals(results, allowances, options.rounds)
    print(common.load_note(load))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The mod scans at 1,000, 4,000 and 16,000 whitelist entries: is their time linear in the entries?

  whitelist scan   remove_suspicious_whitelist_entries with a catalog in the cache (the page's
                   "scan_and_clean_whitelist" once the catalog has loaded): a catalog of N files in
                   N/4 mods and a whitelist of N entries, 1 % of them of mods the catalog lacks (so the
                   scan also rewrites the file)
  local scan       scan_local_mods over a game folder with N whitelisted mod files, the catalog served
                   from a loopback HTTP server and listing the same files

No other program does this work, so there is no reference tool: each size is set against the 1,000
entry one, and a linear scan keeps "time / (time at 1k)" near "entries / 1k". Rounds interleave the
sizes; the whitelist is restored before every run. Prints the scan's own median time (the driver's
clock, after the catalog's decoding), the whole process's median and its peak memory. Goal: the
whitelist scan of 16,000 entries under 1 s. Data lives in a temporary folder, removed at the end.

Usage: bench/mods/run.py [--rounds N] [--drivers DIR]
"""

import hashlib
import http.server
import json
import os
import shutil
import statistics
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

SIZES = [1000, 4000, 16000]
FILES_PER_MOD = 4


def entry(mod_id, name, path, size, digest, mod_type):
    return {"mod_id": mod_id, "file_name": name, "file_path": path, "file_size": size, "file_hash": digest,
            "mod_type": mod_type, "installed_at": "2024-05-01T10:00:00+00:00", "source": "server", "metadata": None}


def catalog_document(files):
    """files: (mod id, catalog path, hash, size) in order."""
    mods = {}
    for mod_id, path, digest, size in files:
        mods.setdefault(mod_id, {"name": mod_id.upper(), "version": "1.0", "files": []})["files"].append(
            {"path": path, "hash": digest, "file_type": "asi_plugin", "size": size})
    return {"version": "7", "base_url": "http://127.0.0.1/mods", "mods": mods}


def whitelist_scan_data(folder, count):
    """A game folder whose whitelist has `count` entries, and the catalog file of the cache."""
    os.makedirs(folder)
    files, entries = [], []
    for index in range(count):
        mod_id = f"mod{index // FILES_PER_MOD:05d}"
        name = f"plugin{index:05d}.asi"
        digest = hashlib.sha256(name.encode()).hexdigest().upper()
        files.append((mod_id, name, digest, 4096))
        # One entry in a hundred belongs to a mod that the catalog does not list.
        entries.append(entry(f"gone{index:05d}" if index % 100 == 99 else mod_id, name, name, 4096, digest, "asi_plugin"))
    with open(os.path.join(folder, "whitelist.master"), "w") as out:
        json.dump(entries, out, indent=2)
    catalog = folder + ".catalog.json"
    with open(catalog, "w") as out:
        json.dump(catalog_document(files), out)
    return catalog


def local_scan_data(folder, count, served):
    """A game folder with `count` whitelisted mod files below mods/, and its catalog at served/."""
    os.makedirs(os.path.join(folder, "mods"))
    files, entries = [], []
    for index in range(count):
        mod_id = f"mod{index // FILES_PER_MOD:05d}"
        path = f"mods/plugin{index:05d}.asi"
        content = f"plugin {index}\n".encode() * 4
        with open(os.path.join(folder, path), "wb") as out:
            out.write(content)
        digest = hashlib.sha256(content).hexdigest().upper()
        files.append((mod_id, path, digest, len(content)))
        entries.append(entry(mod_id, os.path.basename(path), path, len(content), digest, "auto_detected"))
    with open(os.path.join(folder, "whitelist.master"), "w") as out:
        json.dump(entries, out, indent=2)
    os.makedirs(os.path.join(served, "launcher-pc"), exist_ok=True)
    with open(os.path.join(served, "launcher-pc", "mod.json"), "w") as out:
        json.dump(catalog_document(files), out)


def restore_whitelist(folder):
    shutil.copyfile(os.path.join(folder, "whitelist.master"), os.path.join(folder, "mod-whitelist.json"))


class CatalogServer:
    """A loopback HTTP server for one catalog file per scan size, on a thread of its own."""

    def __init__(self, root):
        handler = lambda *args: http.server.SimpleHTTPRequestHandler(*args, directory=root)  # noqa: E731
        http.server.SimpleHTTPRequestHandler.log_message = lambda *args: None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, size):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{size}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def scan_seconds(run):
    return json.loads(run.stdout.strip().splitlines()[-1])["seconds"]


def print_rows(title, results):
    print(f"\n{title}")
    print(f"{'entries':>8} {'scan median s':>14} {'min s':>8} {'max s':>8} {'process s':>10} {'peak MiB':>9} "
          f"{'us/entry':>9} {'time/1k':>8} {'size/1k':>8}")
    base = statistics.median(scan_seconds(run) for run in results[SIZES[0]])
    for size in SIZES:
        runs = results[size]
        scans = sorted(scan_seconds(run) for run in runs)
        median = statistics.median(scans)
        print(f"{size:>8} {median:>14.4f} {scans[0]:>8.4f} {scans[-1]:>8.4f} {common.median_seconds(runs):>10.3f} "
              f"{common.peak_mib(runs):>9.1f} {median / size * 1e6:>9.1f} {median / base:>8.1f} {size / SIZES[0]:>8.1f}")


def main():
    options = common.arguments(__doc__)
    bench = common.drivers(options, ["whitelist_scan_bench", "local_scan_bench"])
    load = common.start_load()

    with common.scratch_folder("mods") as work:
        served = os.path.join(work, "served")
        scans = {}
        for size in SIZES:
            print(f"generating {size} entries ...", flush=True)
            folder = os.path.join(work, f"whitelist{size}")
            catalog = whitelist_scan_data(folder, size)
            scans[("whitelist", size)] = (folder, [os.path.join(bench, "whitelist_scan_bench"), folder, catalog])
            folder = os.path.join(work, f"local{size}")
            local_scan_data(folder, size, os.path.join(served, str(size)))
            scans[("local", size)] = (folder, None)

        server = CatalogServer(served)
        try:
            for size in SIZES:
                folder, _ = scans[("local", size)]
                scans[("local", size)] = (folder, [os.path.join(bench, "local_scan_bench"), folder, server.url(size)])
            if options.before:
                for (kind, size), (folder, command) in list(scans.items()):
                    scans[(kind + " before", size)] = (folder, [os.path.join(options.before, os.path.basename(command[0])),
                                                                *command[1:]])

            def tool(command):
                return lambda: common.timed(command)

            tools = {key: tool(command) for key, (_, command) in scans.items()}
            restore = lambda key: restore_whitelist(scans[key][0])  # noqa: E731
            for key in tools:  # warm-up
                restore(key)
                tools[key]()
            print(f"timing: {options.rounds} rounds ...", flush=True)
            runs = common.interleaved(options.rounds, tools, restore)
        finally:
            server.close()

    kinds = [("whitelist", "whitelist scan, catalog cached"), ("local", "local mod scan, catalog fetched")]
    if options.before:
        kinds += [(kind + " before", title + ", before") for kind, title in kinds]
    for kind, title in kinds:
        print_rows(title, {size: runs[(kind, size)] for size in SIZES})
    print(f"\n{options.rounds} interleaved rounds; goal: whitelist scan of 16,000 entries under 1 s, linear")
    print(common.load_note(load))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Game-file verification against the hashing limit and `xargs -P8 openssl dgst`, on the same files.

Two game folders are generated under a temporary folder: 3,000 files of 2 GiB in all (a few large
files, many of a few hundred KiB, some presence-only models and textures) and 16,000 files of 64 KiB.
In interleaved rounds three programs then go over the hashed files of each, every one timed as a
whole process (start to exit) with its peak memory:

  verify   smart_verify_game_integrity over the expected list, as the command runs it (the driver
           decodes the list as the page sends it; the integrity cache of the previous round is read
           and rewritten, as on every launch)
  limit    bench/verify/hash_limit: eight threads hashing the same file list in-process with OpenSSL
           in 1 MiB reads, the least any verification of these files can cost

Both read their input file mapped into memory (bench/mapped_file.hpp), not copied into the heap.
  xargs    xargs -P8 openssl dgst -sha256 over the same list, what a user would run

Prints medians of the rounds and the ratios verify / limit and verify / xargs per folder (goals: the
16,000 small files within 1.3x of the limit; the 2 GiB folder within 1.0-1.16x). The page cache is
warm unless --cold is given. The temporary folder is removed at the end.

Usage: bench/verify/run.py [--rounds N] [--cold] [--drivers DIR]
"""

import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

MiB = common.MiB
HASHED = ["exe", "asi", "sf", "cs", "lua", "luac"]


def mixed_layout(rng):
    """(relative path, size): 3,000 files, 2 GiB; 150 of them presence-only."""
    files = [(f"bin/big{i}.{'exe' if i % 2 else 'asi'}", 64 * MiB) for i in range(16)]
    files += [(f"models/m{i % 10}/f{i}.{'dff' if i % 2 else 'txd'}", 256 * 1024) for i in range(150)]
    rest = 2 * 1024 * MiB - sum(size for _, size in files)
    count = 3000 - len(files)
    drawn = [rng.randint(4 * 1024, 2 * rest // count) for _ in range(count)]
    sizes = [size * rest // sum(drawn) for size in drawn]
    sizes[-1] += rest - sum(sizes)
    files += [(f"scripts/s{i % 40:02d}/f{i}.{HASHED[1 + i % 5]}", size) for i, size in enumerate(sizes)]
    return files


def small_layout(rng):
    """(relative path, size): 16,000 hashed files of 64 KiB."""
    return [(f"scripts/s{i % 160:03d}/f{i}.{HASHED[1 + i % 5]}", 64 * 1024) for i in range(16000)]


def generate(folder, layout, seed):
    """Writes the folder; answers the expected-list file and the list of hashed paths."""
    import hashlib
    rng = random.Random(seed)
    expected = []
    hashed = []
    for path, size in layout(rng):
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        digest = hashlib.sha256()
        with open(target, "wb") as out:
            left = size
            while left:
                block = rng.randbytes(min(left, 4 * MiB))
                digest.update(block)
                out.write(block)
                left -= len(block)
        expected.append({"path": path, "hash": digest.hexdigest(), "size": size, "critical": None})
        if path.rsplit(".", 1)[1] in HASHED:
            hashed.append(target)
    list_path = folder + ".expected.json"
    with open(list_path, "w") as out:
        json.dump(expected, out)
    with open(folder + ".hashed.txt", "w") as out:
        out.write("".join(path + "\n" for path in hashed))
    with open(folder + ".hashed.nul", "wb") as out:
        out.write(b"".join(path.encode() + b"\0" for path in hashed))
    return list_path, hashed


def drop_page_cache(paths):
    os.sync()
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def main():
    options = common.arguments(__doc__, lambda p: p.add_argument(
        "--cold", action="store_true", help="drop the files' pages before every run (posix_fadvise)"))
    common.require("xargs", "openssl")
    bench = common.drivers(options, ["verify_bench", "hash_limit"])
    load = common.start_load()
    table = common.Table(["verify/limit", "verify/xargs"])

    with common.scratch_folder("verify") as scratch:
        layouts = []
        for name, layout, seed in (("3,000 files / 2 GiB", mixed_layout, 1), ("16,000 files of 64 KiB", small_layout, 2)):
            print(f"generating {name} ...", flush=True)
            folder = os.path.join(scratch, f"game{seed}")
            list_path, hashed = generate(folder, layout, seed)
            layouts.append((name, folder, list_path, hashed))

        results = {}
        for name, folder, list_path, hashed in layouts:
            per_call = str(max(1, min(500, len(hashed) // 32)))

            def verify(folder=folder, list_path=list_path, drivers=bench):
                run = common.timed([os.path.join(drivers, "verify_bench"), folder, list_path])
                report = json.loads(run.stdout.strip().splitlines()[-1])
                if not report["is_valid"]:
                    sys.exit(f"verification of {folder} was not clean: {report}")
                return run

            tools = {
                "verify": verify,
                "limit": lambda folder=folder: common.timed([os.path.join(bench, "hash_limit"), folder + ".hashed.txt"]),
                "xargs": lambda folder=folder, per_call=per_call: common.timed(
                    ["xargs", "-0", "-P8", "-n", per_call, "openssl", "dgst", "-sha256"], stdin=folder + ".hashed.nul"),
            }
            if options.before:
                tools["verify before"] = lambda verify=verify: verify(drivers=options.before)
            for tool in tools.values():  # warm-up: the page cache, and the integrity cache of a previous run
                tool()
            before = (lambda _tool, hashed=hashed: drop_page_cache(hashed)) if options.cold else None
            print(f"timing {name}: {options.rounds} rounds ...", flush=True)
            results[name] = common.interleaved(options.rounds, tools, before)

        for name, runs in results.items():
            table.add_against(name, ("smart_verify (ours)", runs["verify"]),
                              [("8-thread hash limit", runs["limit"]), ("xargs -P8 openssl dgst", runs["xargs"])])
            # The command alone, after the driver has decoded the expected list as the dispatcher would.
            inside = [common.Run(json.loads(run.stdout.strip().splitlines()[-1])["seconds"], run.peak_kib, 0, "", "")
                      for run in runs["verify"]]
            table.add(name, "  of which the command", inside,
                      [common.median_seconds(inside) / common.median_seconds(runs["limit"]), None])
            if options.before:
                before = runs["verify before"]
                table.add(name, "smart_verify before", before,
                          [common.median_seconds(before) / common.median_seconds(runs[reference])
                           for reference in ("limit", "xargs")])

    table.print()
    print(f"\nwhole processes, {options.rounds} interleaved rounds, {'cold' if options.cold else 'warm'} page cache; "
          "goals: 16,000 files within 1.3x of the limit, 2 GiB within 1.0-1.16x;\n"
          "'of which the command' is smart_verify_game_integrity alone, by the driver's clock, without the\n"
          "decoding of the expected list (the dispatcher's work) and the process's start and end")
    print(common.load_note(load))


if __name__ == "__main__":
    main()
